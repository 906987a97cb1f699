/*
 * Paints a thin line between two equal insets and marks itself as decorative.
 */
#include "Divider.h"

#include "Decoration.h"
#include "Palette.h"

#include <QPainter>

Divider::Divider(int inset, QWidget *parent) : QWidget(parent), m_inset(inset)
{
    setObjectName(QStringLiteral("divider"));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Decoration::mark(this);
}

void Divider::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    // Clamped at zero: an inset of 16 in a width of 20 would give -12.
    painter.fillRect(QRect(m_inset, 0, qMax(0, width() - 2 * m_inset), 1), Palette::divider(palette()));
}
