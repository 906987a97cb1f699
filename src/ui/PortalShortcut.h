// The shortcut of the GlobalShortcuts portal on the bus, a(sa{sv}): an id and its properties
// ("description", "preferred_trigger" going to the portal; "trigger_description" coming back), and the
// trigger text a key combination has there ("CTRL+SHIFT+F9", "LOGO+m": the XDG shortcuts format, whose key
// names are xkb's).
#pragma once

#include <QDBusArgument>
#include <QKeySequence>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcutList = QList<PortalShortcut>;

// Registers the bus marshalling of the types above.
void registerPortalShortcutTypes();

// The portal's trigger text of the first combination of a sequence; empty when it has no key.
[[nodiscard]] QString portalTrigger(const QKeySequence &sequence);

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

Q_DECLARE_METATYPE(PortalShortcut)
