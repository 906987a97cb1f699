// A plain container as assistive technologies get it: role Client (Window for a top level) unless the widget
// was given another one (the app list is a List, each app row a ListItem), children as Qt lists them less
// the decorations and in the order they are shown, an open menu of the container among them, and "offscreen"
// (not showing) while the container is scrolled out of its view.
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

class ContainerAccessible : public QAccessibleWidget {
public:
    explicit ContainerAccessible(QWidget *widget);

    // Gives a container a role of its own (List, ListItem, ...), read each time a reader asks.
    static void setRole(QWidget *container, QAccessible::Role role);

    // The interface factory for plain QWidget containers and their subclasses without an interface of their
    // own.
    static QAccessibleInterface *factory(const QString &className, QObject *object);

    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;
    [[nodiscard]] int childCount() const override;
    [[nodiscard]] QAccessibleInterface *child(int index) const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override;

private:
    [[nodiscard]] QList<QWidget *> listedChildren() const;
};
