// The outside programs the mixer opens: the desktop's sound settings (the nearest thing a PipeWire desktop
// has to an audio-capture permission) and the maker's product page. Programs start detached through a
// launcher that tests replace, so that they open nothing.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class DesktopLinks {
public:
    // Starts an outside program detached; returns whether it started.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;

    // Launches with QProcess::startDetached.
    DesktopLinks();

    void setLauncher(Launcher launcher);

    // Whether a sound-settings program is installed: the first one found in PATH of gnome-control-center,
    // systemsettings, kcmshell6, kcmshell5, pavucontrol-qt and pavucontrol.
    [[nodiscard]] static bool canOpenSoundSettings();
    // Opens that program on its sound page; does nothing when none is installed.
    void openSoundSettings() const;
    // Opens the maker's product page (the build setting) with xdg-open; does nothing when it is no valid URL.
    void openProductPage() const;

private:
    Launcher m_launcher;
};
