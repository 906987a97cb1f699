// Where keyboard shortcuts are grabbed: the desktop's GlobalShortcuts portal, or the X server's root
// window. Each kind is given the whole list of bindings whenever it changes and reports which binding's keys
// were pressed, by index into that list, and what kept a binding from working.
#pragma once

#include "ShortcutBinding.h"

#include <QObject>
#include <QString>
#include <QStringList>

class ShortcutGrabber : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Releases what was grabbed before and grabs these.
    virtual void bind(const ShortcutBindings &bindings) = 0;
    // Releases every grab (also on quit).
    virtual void release() = 0;
    // Why the binding of an index does not work ("" when it does, as far as is known).
    [[nodiscard]] virtual QString problem(int index) const = 0;
    // Whether the desktop has the last word on the keys (the portal shows its own dialog).
    [[nodiscard]] virtual bool desktopOwnsKeys() const = 0;

signals:
    void activated(int index);
    // problem() of some binding changed.
    void problemsChanged();
};
