// `brisvel ctl …`: drives the running app from scripts through the control interface.
//   list [--json] | set <app> <percent> | mute <app> | unmute <app> | hide <app> | show <app> | forget <app>
//   | outputs [--json] | output <app> <device|default> | ducking … | boost on|off|status
//   | up <app|focused> [step] | down <app|focused> [step] | toggle-mute <app|focused>
// <app> is an id (group key) or a name; names match case-insensitively and must be unambiguous; anything
// that matches no listed name is passed on as an id.
#pragma once

#include <QStringList>
#include <QTextStream>

class ControlClient;

namespace Ctl {

// Exit codes, stable for scripts.
enum ExitCode : int {
    Success = 0,
    NotRunning = 1, // Brisvel is not running, or the session bus cannot be reached
    UsageError = 2, // bad command or argument
    UnknownApp = 3, // no application with that id has audio now (mute, unmute)
    AmbiguousApp = 4,
    CallFailed = 5,          // the app refused or did not answer
    UnknownOutput = 6,       // no output device has that name now (the choice is stored all the same)
    AmbiguousOutput = 7,     // the description matches more than one output device
    AboveFullNotAllowed = 8, // a volume above 100 % while volumes above 100 % are not allowed
    NoAppInFront = 9,        // "focused", on a desktop that does not tell which app is in front
};

// arguments: what follows "ctl". Writes results to out, messages to err.
int run(const QStringList &arguments, ControlClient &client, QTextStream &out, QTextStream &err);

QString usage();

} // namespace Ctl
