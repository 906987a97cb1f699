/*
 * Tells Qt's D-Bus layer how to write and read the two structures of the control interface, one
 * pair of stream operators for each. registerTypes makes them and their lists known, and both
 * client and service call it when constructed.
 */
#include "ControlInterface.h"

#include <QDBusMetaType>

void Control::registerTypes()
{
    // The static initialiser runs the registrations once, however often clients and services are
    // made.
    static const bool registered = [] {
        qDBusRegisterMetaType<AppInfo>();
        qDBusRegisterMetaType<AppInfoList>();
        qDBusRegisterMetaType<OutputInfo>();
        qDBusRegisterMetaType<OutputInfoList>();
        qDBusRegisterMetaType<AppOutputMap>();
        return true;
    }();
    (void)registered;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Control::AppInfo &app)
{
    argument.beginStructure();
    // This order is the wire signature (ssddbbb). The reading operator must match it: id and name
    // swapped there would still parse, but wrongly.
    argument << app.id << app.name << app.volume << app.level << app.audible << app.hidden << app.listed;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Control::AppInfo &app)
{
    argument.beginStructure();
    argument >> app.id >> app.name >> app.volume >> app.level >> app.audible >> app.hidden >> app.listed;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Control::OutputInfo &output)
{
    argument.beginStructure();
    argument << output.name << output.description << output.isDefault;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Control::OutputInfo &output)
{
    argument.beginStructure();
    argument >> output.name >> output.description >> output.isDefault;
    argument.endStructure();
    return argument;
}
