// The options of a `brisvel` start (everything but `brisvel ctl …`, which main hands to the ctl client
// first): what the start asks for, or that it asks for help, the version or was given something unknown.
// Qt's own options (-platform, -style, …) pass through untouched: QApplication reads them later.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
    enum class Action { run, help, version, usageError };

    Action action = Action::run;
    bool simulate = false;
    bool openWindow = false;
    // Started by the session at login: the tray may not be up yet.
    bool autostart = false;
    // For usageError: what was wrong, one line.
    QString error;

    // arguments: without the program name.
    static CommandLine parse(const QStringList &arguments);
    // The --help text; graceSeconds is how long a login start waits for a tray.
    static QString usage(int graceSeconds);
    static QString versionText();
};
