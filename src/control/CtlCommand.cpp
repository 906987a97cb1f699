#include "CtlCommand.h"

#include "ControlClient.h"
#include "TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace {

struct Resolution {
    int exitCode = Ctl::Success;
    QString id;
    // No app of that id or name is known: the query is passed on as an id.
    bool unknown = false;
};

QString percentText(double volume)
{
    // The service reports 0...1; anything lround cannot represent is shown as it is instead of as garbage.
    const double percent = volume * 100.0;
    if (!(std::abs(percent) < 1e15)) {
        return QString::number(percent) + QLatin1Char('%');
    }
    return QString::number(std::lround(percent)) + QLatin1Char('%');
}

QString stateText(const Control::AppInfo &app)
{
    QStringList states;
    if (app.volume <= 0.001) {
        states << QStringLiteral("muted");
    }
    if (app.audible) {
        states << QStringLiteral("audible");
    }
    if (app.hidden) {
        states << QStringLiteral("hidden");
    }
    if (!app.listed && !app.hidden) {
        states << QStringLiteral("not-running");
    }
    return states.isEmpty() ? QStringLiteral("-") : states.join(QLatin1Char(','));
}

int reportFailure(const ControlClient::Result &result, QTextStream &err)
{
    if (result.errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        result.errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        result.errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
        err << "brisvel: Brisvel is not running.\n";
        return Ctl::NotRunning;
    }
    if (result.errorName == Control::unknownAppError) {
        err << "brisvel: " << terminalSafe(result.errorMessage) << '\n';
        return Ctl::UnknownApp;
    }
    err << "brisvel: " << terminalSafe(result.errorMessage.isEmpty() ? result.errorName : result.errorMessage)
        << '\n';
    return Ctl::CallFailed;
}

// An exact id wins; then a unique case-insensitive name; then a case-insensitive id; anything else is
// passed on as a raw id.
Resolution resolve(const QString &query, const Control::AppInfoList &apps, QTextStream &err)
{
    for (const auto &app : apps) {
        if (app.id == query) {
            return {Ctl::Success, app.id};
        }
    }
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
        return {Ctl::AmbiguousApp, {}};
    }
    for (const auto &app : apps) {
        if (app.id.compare(query, Qt::CaseInsensitive) == 0) {
            return {Ctl::Success, app.id};
        }
    }
    return {Ctl::Success, query, true};
}

int list(ControlClient &client, bool json, QTextStream &out, QTextStream &err)
{
    ControlClient::Result result;
    const auto apps = client.listApps(result);
    if (!apps) {
        return reportFailure(result, err);
    }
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
                                     {QStringLiteral("listed"), app.listed}});
        }
        out << QJsonDocument(array).toJson(QJsonDocument::Indented);
        return Ctl::Success;
    }
    qsizetype idWidth = 2;
    qsizetype nameWidth = 4;
    for (const auto &app : *apps) {
        idWidth = std::max(idWidth, terminalSafe(app.id).size());
        nameWidth = std::max(nameWidth, terminalSafe(app.name).size());
    }
    const auto row = [&](const QString &id, const QString &name, const QString &volume, const QString &level,
                         const QString &state) {
        out << id.leftJustified(idWidth) << "  " << name.leftJustified(nameWidth) << "  "
            << volume.rightJustified(6) << "  " << level.rightJustified(5) << "  " << state << '\n';
    };
    row(QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("VOLUME"), QStringLiteral("LEVEL"),
        QStringLiteral("STATE"));
    for (const auto &app : *apps) {
        row(terminalSafe(app.id), terminalSafe(app.name), percentText(app.volume),
            QString::number(app.level, 'f', 2), stateText(app));
    }
    return Ctl::Success;
}

std::optional<double> parsePercent(QString text)
{
    if (text.endsWith(QLatin1Char('%'))) {
        text.chop(1);
    }
    bool ok = false;
    const double percent = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(percent)) {
        return std::nullopt;
    }
    return percent;
}

} // namespace

QString Ctl::usage()
{
    return QStringLiteral("usage: brisvel ctl list [--json]\n"
                          "       brisvel ctl set <app> <percent>\n"
                          "       brisvel ctl mute|unmute|hide|show|forget <app>\n"
                          "<app> is an app's id or its name (case-insensitive).\n");
}

int Ctl::run(const QStringList &arguments, ControlClient &client, QTextStream &out, QTextStream &err)
{
    if (arguments.isEmpty() || arguments.front() == QLatin1String("--help") ||
        arguments.front() == QLatin1String("-h")) {
        (arguments.isEmpty() ? err : out) << usage();
        return arguments.isEmpty() ? UsageError : Success;
    }
    const QString &command = arguments.front();
    const QStringList rest = arguments.mid(1);

    if (command == QLatin1String("list")) {
        if (rest.size() > 1 || (rest.size() == 1 && rest.front() != QLatin1String("--json"))) {
            err << usage();
            return UsageError;
        }
        if (!client.isRunning()) {
            err << "brisvel: Brisvel is not running.\n";
            return NotRunning;
        }
        return list(client, rest.size() == 1, out, err);
    }

    static const QStringList oneAppCommands{QStringLiteral("mute"), QStringLiteral("unmute"),
                                            QStringLiteral("hide"), QStringLiteral("show"),
                                            QStringLiteral("forget")};
    const bool isSet = command == QLatin1String("set");
    if (!isSet && !oneAppCommands.contains(command)) {
        err << "brisvel: unknown command \"" << terminalSafe(command) << "\"\n" << usage();
        return UsageError;
    }
    if (rest.size() != (isSet ? 2 : 1)) {
        err << usage();
        return UsageError;
    }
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
    if (isSet) {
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
        result = client.forget(app.id);
    }
    return result.ok ? Success : reportFailure(result, err);
}
