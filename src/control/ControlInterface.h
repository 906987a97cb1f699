// Names and value types of the control interface that the running app exports on the session bus, shared
// by the service (ControlService) and the client (`brisvel ctl`).
#pragma once

#include "BuildConfig.h"

#include <QDBusArgument>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

namespace Control {

inline const QString serviceName = QStringLiteral(BRISVEL_APP_ID);
inline const QString objectPath = QStringLiteral("/com/zelgrove/Brisvel");
inline const QString interfaceName = QStringLiteral(BRISVEL_APP_ID ".Mixer1");
inline const QString unknownAppError = QStringLiteral(BRISVEL_APP_ID ".Error.UnknownApp");
inline const QString noAppInFrontError = QStringLiteral(BRISVEL_APP_ID ".Error.NoAppInFront");
inline const QString unknownOutputError = QStringLiteral(BRISVEL_APP_ID ".Error.UnknownOutput");

// One application as ListApps reports it: a(ssddbbb).
struct AppInfo {
    QString id;
    QString name;
    double volume = 1.0;
    double level = 0.0;
    bool audible = false;
    bool hidden = false;
    bool listed = false;

    friend bool operator==(const AppInfo &, const AppInfo &) = default;
};

using AppInfoList = QList<AppInfo>;

// One output device as ListOutputs reports it: a(ssb), node name, description, whether it is the default.
struct OutputInfo {
    QString name;
    QString description;
    bool isDefault = false;

    friend bool operator==(const OutputInfo &, const OutputInfo &) = default;
};

using OutputInfoList = QList<OutputInfo>;
// Each application's output as ListAppOutputs reports it: a{ss}, id -> node name ("" for the default).
using AppOutputMap = QMap<QString, QString>;

// Registers the D-Bus marshalling of the types above; call before the first call or export.
void registerTypes();

} // namespace Control

QDBusArgument &operator<<(QDBusArgument &argument, const Control::AppInfo &app);
const QDBusArgument &operator>>(const QDBusArgument &argument, Control::AppInfo &app);

QDBusArgument &operator<<(QDBusArgument &argument, const Control::OutputInfo &output);
const QDBusArgument &operator>>(const QDBusArgument &argument, Control::OutputInfo &output);

Q_DECLARE_METATYPE(Control::AppInfo)
Q_DECLARE_METATYPE(Control::OutputInfo)
