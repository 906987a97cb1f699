/*
 * Finds the home and configuration folders, asking the environment first. The user's configuration
 * folder comes from XDG_CONFIG_HOME, else from HOME, else from the user database. A source counts
 * only when it gives an absolute path, which QDir::cleanPath() then tidies; whether the folder
 * exists is not checked.
 */
#include "UserDirectories.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

std::optional<QString> absoluteFromEnvironment(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty() || !QDir::isAbsolutePath(value)) {
        return std::nullopt;
    }
    return QDir::cleanPath(value);
}

std::optional<QString> homeFromUserDatabase()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system names no size, and 16384 bytes are used then. The strings
    // of entry lie in this buffer, so the folder is copied into a QString before the buffer goes.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    // A user without an entry is reported as success with found left null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    const QString home = QFile::decodeName(found->pw_dir);
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) {
        return std::nullopt;
    }
    return QDir::cleanPath(home);
}

} // namespace

std::optional<QString> userHomeDirectory()
{
    if (auto home = absoluteFromEnvironment("HOME")) {
        return home;
    }
    return homeFromUserDatabase();
}

std::optional<QString> userConfigDirectory()
{
    if (auto config = absoluteFromEnvironment("XDG_CONFIG_HOME")) {
        return config;
    }
    if (auto home = userHomeDirectory()) {
        return *home + QLatin1String("/.config");
    }
    return std::nullopt;
}

QStringList systemConfigDirectories()
{
    QStringList directories;
    const QStringList listed =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &directory : listed) {
        if (QDir::isAbsolutePath(directory)) {
            directories.append(QDir::cleanPath(directory));
        }
    }
    if (directories.isEmpty()) {
        directories.append(QStringLiteral("/etc/xdg"));
    }
    return directories;
}
