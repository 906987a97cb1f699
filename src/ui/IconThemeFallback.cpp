/*
 * Replaces Qt's icon theme when it is empty or hicolor. apply() gathers the candidate names and
 * choose() walks them in order, asking the predicate it is handed about each, so the choice itself
 * reads no files and changes no global state. Only apply() writes to QIcon.
 */
#include "IconThemeFallback.h"

#include "XSettings.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <QStandardPaths>

#include <functional>

namespace IconThemeFallback {

QStringList commonThemes()
{
    return {QStringLiteral("Adwaita"),    QStringLiteral("breeze"), QStringLiteral("Papirus"),
            QStringLiteral("elementary"), QStringLiteral("gnome"),  QStringLiteral("oxygen"),
            QStringLiteral("Tango")};
}

QString choose(const QString &qtTheme, const QStringList &desktopNames,
               const std::function<bool(const QString &)> &isInstalled)
{
    if (!qtTheme.isEmpty() && qtTheme != QLatin1String("hicolor")) {
        return qtTheme;
    }
    // With the names {"", "Papirus"} and Papirus installed, the empty name is skipped and Papirus
    // is returned before Adwaita is considered.
    for (const QString &theme : desktopNames + commonThemes()) {
        // A name from another program's settings is used only as a directory name of an installed theme.
        if (!theme.isEmpty() && !theme.contains(QLatin1Char('/')) && theme != QLatin1String("..") &&
            isInstalled(theme)) {
            return theme;
        }
    }
    return {};
}

QString gtkSettingsTheme(const QStringList &configDirectories)
{
    // Directory order outranks the GTK version: a gtk-3.0 file in the first directory beats a
    // gtk-4.0 file in the second. A file whose theme name is missing or blank does not end the
    // search.
    for (const QString &directory : configDirectories) {
        for (const char *gtk : {"gtk-4.0", "gtk-3.0"}) {
            const QString path =
                directory + QLatin1Char('/') + QLatin1String(gtk) + QStringLiteral("/settings.ini");
            if (!QFile::exists(path)) {
                continue;
            }
            QSettings settings(path, QSettings::IniFormat);
            const QString theme =
                settings.value(QStringLiteral("Settings/gtk-icon-theme-name")).toString().trimmed();
            if (!theme.isEmpty()) {
                return theme;
            }
        }
    }
    return {};
}

bool isInstalled(const QString &theme)
{
    for (const QString &path : QIcon::themeSearchPaths()) {
        // A theme directory without an index.theme does not count as installed.
        if (QFile::exists(path + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) {
            return true;
        }
    }
    return false;
}

QString apply()
{
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QLatin1String("hicolor")) {
        return current;
    }
    // /etc is appended last, so a theme named in the standard configuration locations takes
    // precedence over the one set there.
    const QString chosen =
        choose(current,
               {XSettings::readStringSetting("Net/IconThemeName"),
                gtkSettingsTheme(QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation) +
                                 QStringList{QStringLiteral("/etc")})},
               &isInstalled);
    if (!chosen.isEmpty()) {
        QIcon::setThemeName(chosen);
    }
    return QIcon::themeName();
}

} // namespace IconThemeFallback
