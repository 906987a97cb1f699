/*
 * Paints a filled circle across a fixed square, and repaints on a colour change only if the colour
 * differs from the current one.
 */
#include "StatusDot.h"

#include <QPainter>

StatusDot::StatusDot(int diameter, QWidget *parent) : QWidget(parent)
{
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor &color)
{
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void StatusDot::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}
