/*
 * Turns the words after "brisvel ctl" into calls on ControlClient and turns the answers into text
 * and an exit code. Ctl::run picks the command and checks its arguments before it asks whether the
 * app is running, so a usage mistake is reported as such even with no instance there. Commands
 * that take an app then fetch the app list, resolve the typed name to an id against it and send
 * the one call. Results go to out, while errors and remarks go to err, so scripts can read out
 * alone; failed calls end in reportFailure, which picks the exit code.
 */
#include "CtlCommand.h"

#include "ControlClient.h"
#include "DuckingAmount.h"
#include "TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// What resolve made of the typed app. When exitCode is not Success the message has already been
// written and id is empty, so callers just return the code. A default-constructed value has an
// empty id, which volumeAction uses to mean the app in front.
struct Resolution {
    int exitCode = Ctl::Success;
    QString id;
    // No app of that id or name is known: the query is passed on as an id.
    bool unknown = false;
};

// Turns a volume fraction into whole percent: 0.55 gives "55%", 4.0 gives "400%".
QString percentText(double volume)
{
    // The service reports 0...1; anything lround cannot represent is shown as it is instead of as garbage.
    const double percent = volume * 100.0;
    // The comparison is negated so that NaN, for which every comparison is false, also takes this
    // branch and never reaches lround.
    if (!(std::abs(percent) < 1e15)) {
        return QString::number(percent) + QLatin1Char('%');
    }
    return QString::number(std::lround(percent)) + QLatin1Char('%');
}

QString stateText(const Control::AppInfo &app, bool lowered)
{
    QStringList states;
    // The same 0.001 limit decides "muted" in the JSON of list and in volumeAction; change them
    // together. A volume of 0.004 prints as 0% but does not count as muted.
    if (app.volume <= 0.001) {
        states << QStringLiteral("muted");
    }
    if (lowered) {
        states << QStringLiteral("lowered");
    }
    if (app.audible) {
        states << QStringLiteral("audible");
    }
    if (app.hidden) {
        states << QStringLiteral("hidden");
    }
    // A hidden app that is not listed shows only "hidden", because being hidden may itself be why
    // it is not listed.
    if (!app.listed && !app.hidden) {
        states << QStringLiteral("not-running");
    }
    // The states are joined without spaces, and "-" stands for none, so the column is one word in
    // every row.
    return states.isEmpty() ? QStringLiteral("-") : states.join(QLatin1Char(','));
}

// Writes the message for a failed call and returns the exit code that goes with it. Callers use it
// only after a call failed; a success passed in would come out as CallFailed.
int reportFailure(const ControlClient::Result &result, QTextStream &err)
{
    // The app can quit between the isRunning() check and the call. These bus errors then give the
    // same message and exit code as that check would have.
    if (result.errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        result.errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        result.errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
        err << "brisvel: Brisvel is not running.\n";
        return Ctl::NotRunning;
    }
    if (result.errorName == Control::noAppInFrontError) {
        err << "brisvel: " << terminalSafe(result.errorMessage) << '\n';
        return Ctl::NoAppInFront;
    }
    if (result.errorName == Control::unknownAppError) {
        err << "brisvel: " << terminalSafe(result.errorMessage) << '\n';
        return Ctl::UnknownApp;
    }
    // Any other error keeps the service's own words; the bare error name is printed only when
    // there is no message, so the line is not left blank.
    err << "brisvel: " << terminalSafe(result.errorMessage.isEmpty() ? result.errorName : result.errorMessage)
        << '\n';
    return Ctl::CallFailed;
}

// An exact id wins; then a unique case-insensitive name; then a case-insensitive id; anything else is
// passed on as a raw id.
Resolution resolve(const QString &query, const Control::AppInfoList &apps, QTextStream &err)
{
    // Exact ids are tried over the whole list before any name, so an app whose name equals another
    // app's id cannot take its place.
    for (const auto &app : apps) {
        if (app.id == query) {
            return {Ctl::Success, app.id};
        }
    }
    // The ids of all apps with this name are collected rather than the first one taken, because
    // several apps may share a name and picking one silently could change the wrong app.
    QStringList matches;
    for (const auto &app : apps) {
        if (app.name.compare(query, Qt::CaseInsensitive) == 0) {
            matches << app.id;
        }
    }
    if (matches.size() == 1) {
        return {Ctl::Success, matches.front()};
    }
    if (matches.size() > 1) {
        QStringList ids;
        for (const QString &id : matches) {
            ids << terminalSafe(id);
        }
        err << "brisvel: \"" << terminalSafe(query)
            << "\" names more than one app; use one of these ids: " << ids.join(", ") << '\n';
        // Nothing has been sent at this point, so an ambiguous name leaves all settings as they
        // were.
        return {Ctl::AmbiguousApp, {}};
    }
    // Returns the id in the app's own spelling, not the typed one. If ids differ only in case, the
    // first in list order wins; typing the exact id reaches the others.
    for (const auto &app : apps) {
        if (app.id.compare(query, Qt::CaseInsensitive) == 0) {
            return {Ctl::Success, app.id};
        }
    }
    return {Ctl::Success, query, true};
}

// How `list` shows an app's output: "default", the output's description, or its node name while no output
// of that name is there.
QString outputText(const QString &name, const Control::OutputInfoList &outputs)
{
    if (name.isEmpty()) {
        return QStringLiteral("default");
    }
    // A linear search by node name; a name without a match falls through and is shown raw, which
    // tells the user which absent output is stored.
    for (const auto &output : outputs) {
        if (output.name == name) {
            return output.description;
        }
    }
    return name;
}

int list(ControlClient &client, bool json, QTextStream &out, QTextStream &err)
{
    ControlClient::Result result;
    // Only this call is essential. The queries after it fall back to empty values, so their
    // failure changes columns but does not fail the command.
    const auto apps = client.listApps(result);
    if (!apps) {
        return reportFailure(result, err);
    }
    // An instance from before outputs could be chosen answers neither: every app shows the default output.
    ControlClient::Result ignored;
    const auto appOutputs = client.listAppOutputs(ignored).value_or(Control::AppOutputMap());
    const auto outputs = client.listOutputs(ignored).value_or(Control::OutputInfoList());
    // Likewise an instance from before calls lowered other apps: none is lowered.
    const QStringList lowered = client.callLowering(ignored)
                                    .value_or(QVariantMap())
                                    .value(QStringLiteral("LoweredApps"))
                                    .toStringList();
    // The JSON carries raw values instead of display text: volume as a fraction, the full id and
    // the output's node name ("" for the default), so a script can pass them back in later
    // commands. terminalSafe is left out here because it would alter those values.
    if (json) {
        QJsonArray array;
        for (const auto &app : *apps) {
            array.append(QJsonObject{{QStringLiteral("id"), app.id},
                                     {QStringLiteral("name"), app.name},
                                     {QStringLiteral("volume"), app.volume},
                                     {QStringLiteral("level"), app.level},
                                     {QStringLiteral("muted"), app.volume <= 0.001},
                                     {QStringLiteral("audible"), app.audible},
                                     {QStringLiteral("hidden"), app.hidden},
                                     {QStringLiteral("listed"), app.listed},
                                     {QStringLiteral("lowered"), lowered.contains(app.id)},
                                     {QStringLiteral("output"), appOutputs.value(app.id)}});
        }
        out << QJsonDocument(array).toJson(QJsonDocument::Indented);
        return Ctl::Success;
    }
    // The starting widths are the lengths of the headings "ID", "NAME" and "OUTPUT", so short or
    // missing entries cannot make a column narrower than its heading.
    qsizetype idWidth = 2;
    qsizetype nameWidth = 4;
    qsizetype outputWidth = 6;
    // Widths are measured on the terminalSafe text because that is what gets printed; measuring
    // the raw text would misalign the columns wherever the two differ in length.
    for (const auto &app : *apps) {
        idWidth = std::max(idWidth, terminalSafe(app.id).size());
        nameWidth = std::max(nameWidth, terminalSafe(app.name).size());
        outputWidth =
            std::max(outputWidth, terminalSafe(outputText(appOutputs.value(app.id), outputs)).size());
    }
    // Prints the heading and the app rows alike, so both keep the same widths. The fixed 6 and 5
    // fit "VOLUME" and "LEVEL"; longer text is not cut off but pushes the rest of its row to the
    // right.
    const auto row = [&](const QString &id, const QString &name, const QString &volume, const QString &level,
                         const QString &output, const QString &state) {
        out << id.leftJustified(idWidth) << "  " << name.leftJustified(nameWidth) << "  "
            << volume.rightJustified(6) << "  " << level.rightJustified(5) << "  "
            << output.leftJustified(outputWidth) << "  " << state << '\n';
    };
    row(QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("VOLUME"), QStringLiteral("LEVEL"),
        QStringLiteral("OUTPUT"), QStringLiteral("STATE"));
    for (const auto &app : *apps) {
        row(terminalSafe(app.id), terminalSafe(app.name), percentText(app.volume),
            QString::number(app.level, 'f', 2), terminalSafe(outputText(appOutputs.value(app.id), outputs)),
            stateText(app, lowered.contains(app.id)));
    }
    return Ctl::Success;
}

int listOutputs(ControlClient &client, bool json, QTextStream &out, QTextStream &err)
{
    // Without the outputs there is nothing to show, so a failure here ends the command, unlike the
    // optional outputs query in list.
    ControlClient::Result result;
    const auto outputs = client.listOutputs(result);
    if (!outputs) {
        return reportFailure(result, err);
    }
    if (json) {
        QJsonArray array;
        for (const auto &output : *outputs) {
            array.append(QJsonObject{{QStringLiteral("name"), output.name},
                                     {QStringLiteral("description"), output.description},
                                     {QStringLiteral("default"), output.isDefault}});
        }
        out << QJsonDocument(array).toJson(QJsonDocument::Indented);
        return Ctl::Success;
    }
    qsizetype nameWidth = 4;
    for (const auto &output : *outputs) {
        nameWidth = std::max(nameWidth, terminalSafe(output.name).size());
    }
    out << QStringLiteral("NAME").leftJustified(nameWidth) << "  DEFAULT  DESCRIPTION\n";
    for (const auto &output : *outputs) {
        // The 7 is the length of the heading "DEFAULT"; the padding keeps descriptions aligned in
        // rows without a star.
        out << terminalSafe(output.name).leftJustified(nameWidth) << "  "
            << QString(output.isDefault ? QStringLiteral("*") : QStringLiteral("")).leftJustified(7) << "  "
            << terminalSafe(output.description) << '\n';
    }
    return Ctl::Success;
}

// An empty name is a valid result here, so callers must look at exitCode to tell the default
// output from a failed lookup.
struct OutputResolution {
    int exitCode = Ctl::Success;
    QString name; // the node name; empty for the default output
};

// A node name wins; then "default"; then a unique case-insensitive description; anything else is passed on
// as a node name (stored, and reported by the app as unknown).
OutputResolution resolveOutput(const QString &query, const Control::OutputInfoList &outputs, QTextStream &err)
{
    // Because node names come first, an output whose node name is literally "default" would win
    // over the keyword below.
    for (const auto &output : outputs) {
        if (output.name == query) {
            return {Ctl::Success, output.name};
        }
    }
    if (query.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0) {
        return {Ctl::Success, QString()};
    }
    Control::OutputInfoList matches;
    for (const auto &output : outputs) {
        if (output.description.compare(query, Qt::CaseInsensitive) == 0) {
            matches << output;
        }
    }
    // With two outputs both described as "USB Audio", typing that description is refused below and
    // their node names are offered, as those tell them apart.
    if (matches.size() == 1) {
        return {Ctl::Success, matches.front().name};
    }
    if (matches.size() > 1) {
        QStringList names;
        for (const auto &output : matches) {
            names << terminalSafe(output.name);
        }
        err << "brisvel: \"" << terminalSafe(query)
            << "\" describes more than one output; use one of these names: " << names.join(", ") << '\n';
        return {Ctl::AmbiguousOutput, {}};
    }
    // No flag marks an unmatched name, unlike Resolution::unknown: the service itself answers with
    // UnknownOutput and setOutput turns that into the exit code.
    return {Ctl::Success, query};
}

// Reads "55", "55%" or "55 %" as 55. It does not limit the range: each caller checks what its
// command accepts.
std::optional<double> parsePercent(QString text)
{
    if (text.endsWith(QLatin1Char('%'))) {
        text.chop(1);
    }
    bool ok = false;
    // Trimming comes after the percent sign is removed, so the space left over from "55 %" does no
    // harm.
    const double percent = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(percent)) {
        return std::nullopt;
    }
    return percent;
}

// Handles `output <app> <device|default>`. The arguments hold the app first and the output second;
// run has checked that there are exactly two.
int setOutput(ControlClient &client, const Resolution &app, const QStringList &arguments, QTextStream &err)
{
    ControlClient::Result listed;
    const auto outputs = client.listOutputs(listed);
    if (!outputs) {
        return reportFailure(listed, err);
    }
    // resolveOutput has already written its message when it fails, so only the code is passed on.
    const OutputResolution device = resolveOutput(arguments.at(1), *outputs, err);
    if (device.exitCode != Ctl::Success) {
        return device.exitCode;
    }
    const ControlClient::Result result = client.setOutput(app.id, device.name);
    if (result.ok) {
        // Success with an unknown app is still success; the remark makes a mistyped app name
        // noticeable.
        if (app.unknown) {
            err << "brisvel: no app named \"" << terminalSafe(arguments.front())
                << "\" is known; the output was stored for the id \"" << terminalSafe(app.id)
                << "\" and applies when an app with that id plays.\n";
        }
        return Ctl::Success;
    }
    // This error is handled before reportFailure, which does not know it and would return the
    // general CallFailed.
    if (result.errorName == Control::unknownOutputError) {
        err << "brisvel: " << terminalSafe(result.errorMessage) << '\n';
        return Ctl::UnknownOutput;
    }
    return reportFailure(result, err);
}

// Gives "by 50%" for "50", but plain "mute", since "by mute%" would make no sense.
QString amountText(const QString &amount)
{
    return amount == QLatin1String("mute") ? QStringLiteral("mute") : QStringLiteral("by %1%").arg(amount);
}

// `ducking status`: whether and how far other apps are lowered during calls, whether a call is going on, and
// which apps play lowered now (by name, as `list` shows them).
int duckingStatus(ControlClient &client, QTextStream &out, QTextStream &err)
{
    ControlClient::Result result;
    const auto state = client.callLowering(result);
    if (!state) {
        return reportFailure(result, err);
    }
    // A key absent from the map reads as false or an empty list, so a partial answer shows as off,
    // no call and nothing lowered.
    const bool enabled = state->value(QStringLiteral("LowerDuringCalls")).toBool();
    const QString amount = state->value(QStringLiteral("CallLoweringAmount")).toString();
    const QStringList lowered = state->value(QStringLiteral("LoweredApps")).toStringList();
    ControlClient::Result ignored;
    // The app list only supplies names. If it cannot be fetched, the status is still printed, with
    // ids in place of names.
    const auto apps = client.listApps(ignored).value_or(Control::AppInfoList());
    QStringList names;
    for (const QString &id : lowered) {
        const auto app =
            std::find_if(apps.cbegin(), apps.cend(), [&id](const auto &a) { return a.id == id; });
        names << terminalSafe(app != apps.cend() ? app->name : id);
    }
    out << "ducking: "
        << (enabled ? QStringLiteral("on (%1)").arg(amountText(amount)) : QStringLiteral("off")) << '\n';
    out << "call: " << (state->value(QStringLiteral("CallGoingOn")).toBool() ? "going on" : "none") << '\n';
    out << "lowered: " << (names.isEmpty() ? QStringLiteral("-") : names.join(QStringLiteral(", "))) << '\n';
    return Ctl::Success;
}

// `ducking on|off|status|50|80|mute`: an amount also switches the lowering on.
int ducking(ControlClient &client, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    if (arguments.size() != 1) {
        err << Ctl::usage();
        return Ctl::UsageError;
    }
    // The choice is compared in lower case, so "ON" and "Mute" work too; the error message repeats
    // what was typed.
    const QString choice = arguments.front().toLower();
    const auto amount = duckingAmountNamed(choice);
    if (choice != QLatin1String("on") && choice != QLatin1String("off") &&
        choice != QLatin1String("status") && !amount) {
        err << "brisvel: \"" << terminalSafe(arguments.front())
            << "\" is not one of on, off, status, 50, 80, mute\n";
        return Ctl::UsageError;
    }
    if (!client.isRunning()) {
        err << "brisvel: Brisvel is not running.\n";
        return Ctl::NotRunning;
    }
    if (choice == QLatin1String("status")) {
        return duckingStatus(client, out, err);
    }
    // The amount is stored before the lowering is switched on, so it never starts with the old
    // amount. If storing fails, the switch is left alone. For "80" the calls are
    // setCallLoweringAmount with the amount's name, then setLowerDuringCalls(true).
    if (amount) {
        if (const auto set = client.setCallLoweringAmount(duckingAmountName(*amount)); !set.ok) {
            return reportFailure(set, err);
        }
    }
    // Only "off" gives false here: "on" and the amounts all switch the lowering on, and "status"
    // has already returned.
    const ControlClient::Result result = client.setLowerDuringCalls(choice != QLatin1String("off"));
    return result.ok ? Ctl::Success : reportFailure(result, err);
}

// `boost on|off|status`: whether volumes above 100 % are allowed.
int boost(ControlClient &client, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    if (arguments.size() != 1) {
        err << Ctl::usage();
        return Ctl::UsageError;
    }
    // The word is checked here in full, so that the final call can treat whatever is not "on" as
    // "off".
    const QString choice = arguments.front().toLower();
    if (choice != QLatin1String("on") && choice != QLatin1String("off") &&
        choice != QLatin1String("status")) {
        err << "brisvel: \"" << terminalSafe(arguments.front()) << "\" is not one of on, off, status\n";
        return Ctl::UsageError;
    }
    if (!client.isRunning()) {
        err << "brisvel: Brisvel is not running.\n";
        return Ctl::NotRunning;
    }
    if (choice == QLatin1String("status")) {
        ControlClient::Result result;
        // The optional and its value mean different things: an empty one is a failed call, while
        // false is the valid answer "off".
        const auto allowed = client.volumesAbove100(result);
        if (!allowed) {
            return reportFailure(result, err);
        }
        out << "boost: " << (*allowed ? "on (volumes up to 400%)" : "off (volumes up to 100%)") << '\n';
        return Ctl::Success;
    }
    const ControlClient::Result result = client.setAllowVolumesAbove100(choice == QLatin1String("on"));
    return result.ok ? Ctl::Success : reportFailure(result, err);
}

// A volume above 100 % is refused while the app does not allow one (or cannot say: it is older than them).
bool refuseAboveFull(ControlClient &client, double percent, QTextStream &err)
{
    // Exactly 100 passes, and volumes up to there cost no extra call to the service.
    if (!(percent > 100.0)) {
        return false;
    }
    ControlClient::Result result;
    // A failed query counts as "not allowed", so the user gets the hint below instead of a volume
    // that is silently clamped.
    if (client.volumesAbove100(result).value_or(false)) {
        return false;
    }
    err << "brisvel: volumes above 100% are not allowed; switch them on with \"brisvel ctl boost on\" or "
           "\"Allow volumes above 100 %\" in the options menu.\n";
    return true;
}

// `up|down <app|focused> [step]`, `toggle-mute <app|focused>`: prints the new volume ("55%", "muted"); an
// app that does not play has its stored volume changed, and that is said on stderr.
int volumeAction(ControlClient &client, const QString &command, const QStringList &arguments,
                 QTextStream &out, QTextStream &err)
{
    const bool isMute = command == QLatin1String("toggle-mute");
    // toggle-mute takes only the app; up and down also take an optional step.
    if (arguments.isEmpty() || arguments.size() > (isMute ? 1 : 2)) {
        err << Ctl::usage();
        return Ctl::UsageError;
    }
    double step = 5.0;
    if (arguments.size() == 2) {
        const auto percent = parsePercent(arguments.at(1));
        // Zero and negative steps are refused because the direction comes from the command: "up
        // -5" is an error, not a step down.
        if (!percent || !(*percent > 0.0 && *percent <= 100.0)) {
            err << "brisvel: \"" << terminalSafe(arguments.at(1))
                << "\" is not a step in percent (above 0, at most 100)\n";
            return Ctl::UsageError;
        }
        step = *percent;
    }
    if (!client.isRunning()) {
        err << "brisvel: Brisvel is not running.\n";
        return Ctl::NotRunning;
    }
    ControlClient::Result listed;
    const auto apps = client.listApps(listed);
    if (!apps) {
        return reportFailure(listed, err);
    }
    // Left untouched for "focused": the empty id makes the service pick the app in front. The word
    // is compared with its case, so "Focused" is looked up as an app name instead.
    Resolution app;
    const bool inFront = arguments.front() == QLatin1String("focused");
    if (!inFront) {
        app = resolve(arguments.front(), *apps, err);
        if (app.exitCode != Ctl::Success) {
            return app.exitCode;
        }
    }
    ControlClient::Result result;
    std::optional<ControlClient::VolumeAnswer> answer;
    if (isMute) {
        answer = client.toggleMute(app.id, result);
    } else if (command == QLatin1String("up")) {
        // The service wants a fraction, so a step of 5 percent is sent as 0.05.
        answer = client.volumeUp(app.id, step / 100.0, result);
    } else {
        answer = client.volumeDown(app.id, step / 100.0, result);
    }
    if (!answer) {
        return reportFailure(result, err);
    }
    const QString volume = answer->volume <= 0.001 ? QStringLiteral("muted") : percentText(answer->volume);
    out << volume << '\n';
    // The lookup uses the id from the answer, since for "focused" that is the only place that
    // tells which app was changed. The list was fetched before the action, so the remark reflects
    // what was listed then.
    const auto listedApp =
        std::find_if(apps->cbegin(), apps->cend(), [&answer](const auto &a) { return a.id == answer->id; });
    // An app missing from the list counts as not playing as well, and its id then serves as its
    // name. The volume alone stays on out; this remark goes to err.
    if (listedApp == apps->cend() || !listedApp->listed) {
        const QString name = listedApp != apps->cend() ? listedApp->name : answer->id;
        err << "brisvel: " << terminalSafe(name) << " is not playing; its stored volume is now " << volume
            << " and applies when it plays.\n";
    }
    return Ctl::Success;
}

} // namespace

// The one help text for every command. A new command in run needs its line here, as usage mistakes
// print this text.
QString Ctl::usage()
{
    return QStringLiteral("usage: brisvel ctl list [--json]\n"
                          "       brisvel ctl set <app> <percent>\n"
                          "       brisvel ctl mute|unmute|hide|show|forget <app>\n"
                          "       brisvel ctl outputs [--json]\n"
                          "       brisvel ctl output <app> <device|default>\n"
                          "       brisvel ctl ducking on|off|status|50|80|mute\n"
                          "       brisvel ctl boost on|off|status\n"
                          "       brisvel ctl up|down <app|focused> [step]\n"
                          "       brisvel ctl toggle-mute <app|focused>\n"
                          "<app> is an app's id or its name (case-insensitive).\n"
                          "<device> is an output's name or its description (case-insensitive).\n"
                          "focused is the app of the focused window; step is in percent (5 unless given).\n");
}

int Ctl::run(const QStringList &arguments, ControlClient &client, QTextStream &out, QTextStream &err)
{
    // Help that was asked for is a result: it goes to out with Success. A missing command is a
    // mistake, so the same text goes to err with UsageError. Past this point front() is valid.
    if (arguments.isEmpty() || arguments.front() == QLatin1String("--help") ||
        arguments.front() == QLatin1String("-h")) {
        (arguments.isEmpty() ? err : out) << usage();
        return arguments.isEmpty() ? UsageError : Success;
    }
    const QString &command = arguments.front();
    const QStringList rest = arguments.mid(1);

    if (command == QLatin1String("list") || command == QLatin1String("outputs")) {
        if (rest.size() > 1 || (rest.size() == 1 && rest.front() != QLatin1String("--json"))) {
            err << usage();
            return UsageError;
        }
        if (!client.isRunning()) {
            err << "brisvel: Brisvel is not running.\n";
            return NotRunning;
        }
        return command == QLatin1String("list") ? list(client, rest.size() == 1, out, err)
                                                : listOutputs(client, rest.size() == 1, out, err);
    }

    // ducking, boost and the volume actions check their own arguments, because they take no app or
    // accept "focused" and an optional step. They must be dispatched before the unknown-command
    // check below, which does not list them.
    if (command == QLatin1String("ducking")) {
        return ducking(client, rest, out, err);
    }
    if (command == QLatin1String("boost")) {
        return boost(client, rest, out, err);
    }
    if (command == QLatin1String("up") || command == QLatin1String("down") ||
        command == QLatin1String("toggle-mute")) {
        return volumeAction(client, command, rest, out, err);
    }

    // The commands left over take one app and nothing else; set and output take a second argument,
    // which is why they are tested apart.
    static const QStringList oneAppCommands{QStringLiteral("mute"), QStringLiteral("unmute"),
                                            QStringLiteral("hide"), QStringLiteral("show"),
                                            QStringLiteral("forget")};
    const bool isSet = command == QLatin1String("set");
    const bool isOutput = command == QLatin1String("output");
    if (!isSet && !isOutput && !oneAppCommands.contains(command)) {
        err << "brisvel: unknown command \"" << terminalSafe(command) << "\"\n" << usage();
        return UsageError;
    }
    if (rest.size() != (isSet || isOutput ? 2 : 1)) {
        err << usage();
        return UsageError;
    }
    // The percentage is parsed before the service is contacted, so a bad number is reported even
    // when the app is not running.
    std::optional<double> percent;
    if (isSet) {
        percent = parsePercent(rest.at(1));
        if (!percent) {
            err << "brisvel: \"" << terminalSafe(rest.at(1)) << "\" is not a volume in percent (0 to 100)\n";
            return UsageError;
        }
    }
    if (!client.isRunning()) {
        err << "brisvel: Brisvel is not running.\n";
        return NotRunning;
    }
    ControlClient::Result listed;
    const auto apps = client.listApps(listed);
    if (!apps) {
        return reportFailure(listed, err);
    }
    const Resolution app = resolve(rest.front(), *apps, err);
    if (app.exitCode != Success) {
        return app.exitCode;
    }

    ControlClient::Result result;
    if (isOutput) {
        // Returns directly because setOutput writes its own messages and exit codes; result stays
        // unused on this path.
        return setOutput(client, app, rest, err);
    }
    if (isSet) {
        // Asked before setVolume, so a refused volume changes nothing: "set firefox 150" ends here
        // unless volumes above 100 % are allowed, and otherwise sends 1.5.
        if (refuseAboveFull(client, *percent, err)) {
            return AboveFullNotAllowed;
        }
        result = client.setVolume(app.id, *percent / 100.0);
        if (result.ok && app.unknown) {
            // Stored all the same: a volume can be set before the app first plays. Said on stderr, so that a
            // mistyped name does not pass unnoticed.
            err << "brisvel: no app named \"" << terminalSafe(rest.front())
                << "\" is known; the volume was stored for the id \"" << terminalSafe(app.id)
                << "\" and applies when an app with that id plays.\n";
        }
    } else if (command == QLatin1String("mute") || command == QLatin1String("unmute")) {
        result = client.setMuted(app.id, command == QLatin1String("mute"));
    } else if (command == QLatin1String("hide") || command == QLatin1String("show")) {
        result = client.setHidden(app.id, command == QLatin1String("hide"));
    } else {
        // What remains is "forget", because oneAppCommands was checked above. A command added to
        // that list without a branch of its own here would make the app be forgotten.
        result = client.forget(app.id);
    }
    return result.ok ? Success : reportFailure(result, err);
}
