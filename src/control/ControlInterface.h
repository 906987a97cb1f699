// Names and value types of the control interface that the running app exports on the session bus, shared
// by the service (ControlService) and the client (`brisvel ctl`).
#pragma once

#include "BuildConfig.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace Control {

inline const QString serviceName = QStringLiteral(BRISVEL_APP_ID);
inline const QString objectPath = QStringLiteral("/com/zelgrove/Brisvel");
inline const QString interfaceName = QStringLiteral(BRISVEL_APP_ID ".Mixer1");
inline const QString unknownAppError = QStringLiteral(BRISVEL_APP_ID ".Error.UnknownApp");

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

// Registers the D-Bus marshalling of AppInfo and AppInfoList; call before the first call or export.
void registerTypes();

} // namespace Control

QDBusArgument &operator<<(QDBusArgument &argument, const Control::AppInfo &app);
const QDBusArgument &operator>>(const QDBusArgument &argument, Control::AppInfo &app);

Q_DECLARE_METATYPE(Control::AppInfo)
