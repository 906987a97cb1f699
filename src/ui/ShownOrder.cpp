/*
 * Keeps stacking order and Tab order in step with the rows as shown, and scrolls a row into view.
 */
#include "ShownOrder.h"

#include <QScrollArea>
#include <QWidget>

namespace ShownOrder {

void apply(const QList<QWidget *> &rows, QWidget *before, const QList<QWidget *> &after)
{
    QList<QWidget *> chain{before};
    for (QWidget *row : rows) {
        row->raise();
        for (QWidget *control : row->findChildren<QWidget *>()) {
            // The row's own controls, not its menus (windows of their own).
            if ((control->focusPolicy() & Qt::TabFocus) != 0 && control->window() == row->window()) {
                chain << control;
            }
        }
    }
    chain << after;
    // Links neighbours front to back: before B, controls c1 and c2, after A gives B-c1, c1-c2,
    // c2-A.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

void reveal(QScrollArea *list, QWidget *row, QWidget *control)
{
    if (row != nullptr) {
        list->ensureWidgetVisible(row, 0, 0);
    }
    // Comes last so that the control wins when the row is taller than the view.
    list->ensureWidgetVisible(control, 0, 0);
}

} // namespace ShownOrder
