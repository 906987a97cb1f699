#include "ContainerAccessible.h"

#include "Decoration.h"

#include <QFocusFrame>
#include <QMenu>
#include <QWidget>

namespace {
constexpr const char *kRoleProperty = "brisvel.accessibleRole";
} // namespace

ContainerAccessible::ContainerAccessible(QWidget *widget)
    : QAccessibleWidget(widget, widget->isWindow() ? QAccessible::Window : QAccessible::Client)
{
}

void ContainerAccessible::setRole(QWidget *container, QAccessible::Role role)
{
    container->setProperty(kRoleProperty, static_cast<int>(role));
}

QAccessibleInterface *ContainerAccessible::factory(const QString &className, QObject *object)
{
    // Reached for every class on the way up from a widget's own class: only the plain QWidget step answers,
    // so every class with an interface of its own (labels, buttons, the slider, ...) keeps it.
    auto *widget = qobject_cast<QWidget *>(object);
    return className == QLatin1String("QWidget") && widget != nullptr ? new ContainerAccessible(widget)
                                                                      : nullptr;
}

QAccessible::Role ContainerAccessible::role() const
{
    const QVariant role = widget()->property(kRoleProperty);
    return role.isValid() ? static_cast<QAccessible::Role>(role.toInt()) : QAccessibleWidget::role();
}

QAccessible::State ContainerAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // Shown, but clipped away entirely by a scroll area's viewport: a reader must not take it for on screen.
    if (!state.invisible && !widget()->isWindow() && widget()->visibleRegion().isEmpty()) {
        state.offscreen = true;
    }
    return state;
}

int ContainerAccessible::childCount() const
{
    return static_cast<int>(listedChildren().size());
}

QAccessibleInterface *ContainerAccessible::child(int index) const
{
    const QList<QWidget *> children = listedChildren();
    if (index < 0 || index >= children.size()) {
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(children.at(index));
}

int ContainerAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    auto *widget = child != nullptr ? qobject_cast<QWidget *>(child->object()) : nullptr;
    return widget != nullptr ? static_cast<int>(listedChildren().indexOf(widget)) : -1;
}

QList<QWidget *> ContainerAccessible::listedChildren() const
{
    // Qt's own rule for a widget's accessible children (no windows, focus frames or rubber bands), less the
    // decorative widgets. A menu is a window of its own that the application's children leave out, so an
    // open one is listed here, under the container that owns it; a closed one is not.
    QList<QWidget *> children;
    for (QObject *object : widget()->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child == nullptr || Decoration::isDecorative(child)) {
            continue;
        }
        if (qobject_cast<QMenu *>(child) != nullptr) {
            if (child->isVisible()) {
                children.append(child);
            }
            continue;
        }
        if (child->isWindow() || qobject_cast<QFocusFrame *>(child) != nullptr ||
            child->objectName() == QLatin1String("qt_rubberband")) {
            continue;
        }
        children.append(child);
    }
    return children;
}
