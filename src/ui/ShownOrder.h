// A list of rows in a scroll area, walked and read in the order it shows them. Rows made later (an app that
// quit and came back) sit in their sorted place but come last among their parent's children and in the
// focus chain, both of which follow creation; and the scroll area brings a control into view only for Tab
// from inside it, not from the controls before or after the list.
#pragma once

#include <QList>

class QScrollArea;
class QWidget;

namespace ShownOrder {

// Raises each row in turn (the children, and so a reader's list, in the order shown) and sets the focus
// chain: before, each row's own controls in their order, then after.
void apply(const QList<QWidget *> &rows, QWidget *before, const QList<QWidget *> &after);

// Scrolls the list so that a control of one of its rows is seen, with its whole row where there is room.
void reveal(QScrollArea *list, QWidget *row, QWidget *control);

} // namespace ShownOrder
