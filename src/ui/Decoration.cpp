#include "Decoration.h"

#include "ContainerAccessible.h"

#include <QAccessible>
#include <QWidget>

namespace {

constexpr const char *kDecorativeProperty = "brisvel.decorative";

} // namespace

namespace Decoration {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(ContainerAccessible::factory);
        return true;
    }();
    (void)installed;
}

void mark(QWidget *widget)
{
    // Installed before any container's interface is asked for: a decoration is marked while its window
    // is being built, before anything is shown.
    install();
    widget->setProperty(kDecorativeProperty, true);
    widget->setFocusPolicy(Qt::NoFocus);
}

bool isDecorative(const QObject *object)
{
    return object != nullptr && object->property(kDecorativeProperty).toBool();
}

} // namespace Decoration
