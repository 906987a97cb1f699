#include "Decoration.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusFrame>
#include <QMenu>
#include <QWidget>

namespace {

constexpr const char *kDecorativeProperty = "brisvel.decorative";

// A plain container's interface as Qt makes it (role Client, or Window for a top level), whose children
// are the child widgets Qt lists without the decorative ones.
class ContainerAccessible : public QAccessibleWidget {
public:
    explicit ContainerAccessible(QWidget *widget)
        : QAccessibleWidget(widget, widget->isWindow() ? QAccessible::Window : QAccessible::Client)
    {
    }

    [[nodiscard]] int childCount() const override { return static_cast<int>(listedChildren().size()); }

    [[nodiscard]] QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> children = listedChildren();
        if (index < 0 || index >= children.size()) {
            return nullptr;
        }
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override
    {
        auto *widget = child != nullptr ? qobject_cast<QWidget *>(child->object()) : nullptr;
        return widget != nullptr ? static_cast<int>(listedChildren().indexOf(widget)) : -1;
    }

private:
    // Qt's own rule for a widget's accessible children (no windows, menus, focus frames or rubber bands),
    // less the decorative widgets.
    [[nodiscard]] QList<QWidget *> listedChildren() const
    {
        QList<QWidget *> children;
        for (QObject *object : widget()->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (child == nullptr || child->isWindow() || qobject_cast<QMenu *>(child) != nullptr ||
                qobject_cast<QFocusFrame *>(child) != nullptr ||
                child->objectName() == QLatin1String("qt_rubberband") || Decoration::isDecorative(child)) {
                continue;
            }
            children.append(child);
        }
        return children;
    }
};

// Plain QWidget containers only: every other class keeps the interface Qt or this project gives it.
QAccessibleInterface *containerFactory(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    return className == QLatin1String("QWidget") && widget != nullptr ? new ContainerAccessible(widget)
                                                                      : nullptr;
}

} // namespace

namespace Decoration {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(containerFactory);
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
