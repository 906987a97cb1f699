/*
 * Turns the argument list into one action plus a few switches, and holds the texts for help and
 * version. The parser walks the list once, matching Brisvel's own options first and then asking a
 * helper how many arguments a Qt option covers, so that these are skipped rather than reported.
 * Whatever neither recognises becomes the error. The action is chosen only after the whole list
 * has been read, so the order of the options does not decide between help, a mistake and the
 * version.
 */
#include "CommandLine.h"

#include "BuildConfig.h"

#include <algorithm>
#include <array>

namespace {

// Qt's generic options that take a value ("-style fusion" or "-style=fusion"), and those that do not. Qt
// accepts them with one dash or two.
constexpr std::array kQtOptionsWithValue{"platform",        "platformpluginpath", "platformtheme", "plugin",
                                         "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
                                         "display",         "geometry",           "name",          "title",
                                         "style",           "stylesheet",         "qmljsdebugger"};
// These stand alone: the argument after one of them is parsed in its own right.
constexpr std::array kQtFlags{"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// N is deduced, so one function serves both tables although their lengths differ. The comparison
// is exact and case-sensitive.
template <std::size_t N> bool isOneOf(const QString &name, const std::array<const char *, N> &names)
{
    return std::ranges::any_of(names,
                               [&](const char *candidate) { return name == QLatin1String(candidate); });
}

// How many arguments, this one included, a Qt option at arguments[index] takes; 0 when it is none.
int qtOptionLength(const QStringList &arguments, qsizetype index)
{
    // A copy, because the dashes are cut off below while the caller still needs the argument as
    // typed for its error message.
    QString option = arguments.at(index);
    if (!option.startsWith(QLatin1Char('-'))) {
        return 0;
    }
    // "-style" and "--style" both become "style", so the tables need each name only once.
    option.remove(0, option.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = option.indexOf(QLatin1Char('='));
    // For "-style=fusion" the sign is at 5, "style" is looked up, and the option fills one
    // argument. A flag given a value, as in "-sync=1", is not accepted and counts as unknown. With
    // the sign at 0 there is no name before it, and the lookups below find nothing either.
    if (equals > 0) {
        return isOneOf(option.left(equals), kQtOptionsWithValue) ? 1 : 0;
    }
    if (isOneOf(option, kQtFlags)) {
        return 1;
    }
    if (isOneOf(option, kQtOptionsWithValue)) {
        // The value is the next argument, so the pair counts as 2. As the last argument, "-style"
        // has no value to take; the 0 makes the parser report it as an unknown option.
        return index + 1 < arguments.size() ? 2 : 0;
    }
    return 0;
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine result;
    bool help = false;
    bool version = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
        } else if (argument == QLatin1String("--version") || argument == QLatin1String("-V")) {
            version = true;
        } else if (argument == QLatin1String("--simulate")) {
            result.simulate = true;
        } else if (argument == QLatin1String("--open-window")) {
            result.openWindow = true;
        } else if (argument == QLatin1String("--autostart")) {
            result.autostart = true;
        } else if (const int length = qtOptionLength(arguments, i); length > 0) {
            // The loop's own ++i covers the option itself, so only its value is skipped here:
            // "-style fusion" at index 0 has length 2, i becomes 1, and the next round starts at
            // 2. The value is never looked at, so in "-title --help" the second word is a title
            // and not a request for help.
            i += length - 1;
        } else {
            // The first mistake is the one reported.
            if (result.error.isEmpty()) {
                // A leading dash decides the wording: "--bogus" is an unknown option, while
                // "bogus" is an unexpected argument.
                result.error = argument.startsWith(QLatin1Char('-'))
                                   ? QStringLiteral("unknown option \"%1\"").arg(argument)
                                   : QStringLiteral("unexpected argument \"%1\"").arg(argument);
            }
        }
    }
    // Help is what someone who typed a wrong option next to --help wants; a mistake beats the version.
    if (help) {
        // The error text stays filled in beside this action, so callers must go by the action and
        // not by whether error is empty.
        result.action = Action::help;
    } else if (!result.error.isEmpty()) {
        result.action = Action::usageError;
    } else if (version) {
        // With none of the three cases the action keeps its default, run.
        result.action = Action::version;
    }
    return result;
}

QString CommandLine::usage(int graceSeconds)
{
    // "%1" is the only place marker. The other percent signs are followed by a comma or a space,
    // not a digit, so arg() leaves them as they are.
    return QStringLiteral(
               "Usage: brisvel [--open-window] [--autostart] [--simulate]\n"
               "       brisvel ctl <command> [<argument>...]\n"
               "       brisvel --help | --version\n"
               "\n"
               "Brisvel is a volume mixer for each application, in the system tray. Started again while it\n"
               "runs, it shows the running instance's panel (its window with --open-window) and exits.\n"
               "\n"
               "Options:\n"
               "  --open-window   also open the mixer in a window of its own\n"
               "  --autostart     a start at login: wait up to %1 s for the desktop's tray to appear before\n"
               "                  opening the window instead; the icon shows whenever a tray appears\n"
               "  --simulate      run on simulated apps and devices (a demo; stored volumes stay untouched)\n"
               "  -h, --help      print this text and exit\n"
               "  -V, --version   print the version and exit\n"
               "Qt's own options (-platform, -style, ...) are accepted as well.\n"
               "\n"
               "Commands for the running instance:\n"
               "  ctl list [--json]        the apps with their volumes, levels, outputs and states\n"
               "  ctl set <app> <percent>  set an app's volume (0 to 100)\n"
               "  ctl mute|unmute <app>    mute an app, or give it back its volume\n"
               "  ctl hide|show <app>      take an app out of the panel, or put it back\n"
               "  ctl forget <app>         forget an app's stored volume, output and name\n"
               "  ctl outputs [--json]     the output devices: node name, default marker, description\n"
               "  ctl output <app> <device>|default\n"
               "                           send an app to an output device, or to the default output\n"
               "  ctl ducking on|off|status|50|80|mute\n"
               "                           lower the other apps during calls (by 50 %, 80 % or muted)\n"
               "  <app> is an app's id or its name (case-insensitive); <device> is an output's node name or\n"
               "  its description (case-insensitive).\n"
               "\n"
               "Exit status:\n"
               "  0  success\n"
               "  1  the start failed; ctl: Brisvel is not running\n"
               "  2  a bad option, command or argument\n"
               "  3  ctl: no app with that id has audio now\n"
               "  4  ctl: the name matches more than one app\n"
               "  5  ctl: the running instance refused or did not answer\n"
               "  6  ctl: no output device has that name now (the choice is stored all the same)\n"
               "  7  ctl: the description matches more than one output device\n")
        .arg(graceSeconds);
}

QString CommandLine::versionText()
{
    // Ends in a newline, as the usage text does, so it can be written out unchanged.
    return QStringLiteral("brisvel %1\n").arg(QString::fromUtf8(BuildConfig::version));
}
