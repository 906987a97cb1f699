// The current user's home and configuration directories, read from the environment at every call (so a
// changed $HOME is seen at once). Both are absolute or absent: a relative value would make the caller write
// somewhere below the working directory.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// $HOME when it is absolute, else the home directory of the user database entry for getuid().
[[nodiscard]] std::optional<QString> userHomeDirectory();

// $XDG_CONFIG_HOME when it is absolute, else the home directory followed by ".config".
[[nodiscard]] std::optional<QString> userConfigDirectory();

// The system's configuration folders in order of preference: the absolute entries of $XDG_CONFIG_DIRS, or
// /etc/xdg when it names none.
[[nodiscard]] QStringList systemConfigDirectories();
