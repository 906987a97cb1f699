// Where Qt has no icon theme of the desktop's (no platform theme for XDG_CURRENT_DESKTOP, or none set),
// it looks icons up in hicolor only, and most apps' icons would be placeholders. Then the theme is the one
// the desktop names for GTK: the XSETTINGS manager's "Net/IconThemeName", else gtk-icon-theme-name in the
// GTK 4 or 3 settings.ini, else the first of the common themes that is installed.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace IconThemeFallback {

// The common themes, in the order they are tried.
QStringList commonThemes();

// The theme to use: qtTheme where Qt has one (not empty, not "hicolor"), else the first of the named
// themes and then the common ones that isInstalled; empty when none is.
QString choose(const QString &qtTheme, const QStringList &desktopNames,
               const std::function<bool(const QString &)> &isInstalled);

// gtk-icon-theme-name from the first GTK settings.ini under the configuration directories (gtk-4.0, then
// gtk-3.0, in each) that names one.
QString gtkSettingsTheme(const QStringList &configDirectories);

// Whether an icon theme of this name is in Qt's icon search paths.
bool isInstalled(const QString &theme);

// Sets Qt's theme as choose() says (at the start, once the application exists); returns the theme used.
QString apply();

} // namespace IconThemeFallback
