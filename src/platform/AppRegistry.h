// Which desktop applications run and which are installed: the questions the mixer asks about a group key
// or a process. An interface, so that the mixer can be given any registry; LinuxAppRegistry answers them
// from /proc and the desktop entries of the XDG data directories.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

struct RunningApplication {
    QString appId; // the application id (e.g. "org.gnome.Rhythmbox"); may be empty
    std::int32_t pid = 0;
    QString name;           // localized display name; empty when unknown
    QString icon;           // icon-theme name or absolute path; empty when none
    bool isRegular = false; // an ordinary desktop application (shown in menus), not a helper or service
};

struct InstalledApplication {
    QString appId;
    QString name;
    QString icon; // icon-theme name or absolute path; empty when none
};

class AppRegistry {
public:
    virtual ~AppRegistry() = default;
    AppRegistry() = default;
    AppRegistry(const AppRegistry &) = delete;
    AppRegistry &operator=(const AppRegistry &) = delete;
    AppRegistry(AppRegistry &&) = delete;
    AppRegistry &operator=(AppRegistry &&) = delete;

    // A running application with this application id (the lowest PID when several run); absent when none.
    [[nodiscard]] virtual std::optional<RunningApplication> runningApplication(const QString &appId) = 0;
    // The running application that process pid belongs to; absent when the process is no application.
    [[nodiscard]] virtual std::optional<RunningApplication> runningApplication(std::int32_t pid) = 0;
    // The installed application with this id (its desktop entry), running or not.
    [[nodiscard]] virtual std::optional<InstalledApplication> installedApplication(const QString &appId) = 0;
    // The application id of a process: from its systemd scope or service (Flatpak included), else the id of
    // the desktop entry that starts its executable; absent when neither is known. Used by the audio backend
    // as the process's bundle identifier.
    [[nodiscard]] virtual std::optional<QString> appIdForPid(std::int32_t pid) = 0;
};
