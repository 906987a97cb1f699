// Where keyboard shortcuts are grabbed: the desktop's GlobalShortcuts portal, or the X server's root
// window. Each kind is given the whole list of bindings whenever it changes and reports which binding's keys
// were pressed, by index into that list, and what kept a binding from working.
#pragma once

#include "ShortcutBinding.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcShortcuts)

class ShortcutGrabber : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Releases what was grabbed before and grabs these; descriptions (one per binding, "Volume up: Firefox")
    // are for a desktop that lists them.
    virtual void bind(const ShortcutBindings &bindings, const QStringList &descriptions) = 0;
    // Releases every grab (also on quit).
    virtual void release() = 0;
    // Why the binding of an index does not work ("" when it does, as far as is known).
    [[nodiscard]] virtual QString problem(int index) const = 0;
    // Whether the desktop has the last word on the keys (the portal shows its own dialog).
    [[nodiscard]] virtual bool desktopOwnsKeys() const = 0;
    // The keys the desktop gave a binding, in its own words; empty when it gave none (or it is ours).
    [[nodiscard]] virtual QString assignedKeys(int index) const
    {
        Q_UNUSED(index);
        return {};
    }

signals:
    void activated(int index);
    // problem() of some binding changed.
    void problemsChanged();
};
