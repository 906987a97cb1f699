#include "Divider.h"

#include "Palette.h"

#include <QPainter>

Divider::Divider(int inset, QWidget *parent) : QWidget(parent), inset_(inset)
{
    setObjectName(QStringLiteral("divider"));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.fillRect(QRect(inset_, 0, qMax(0, width() - 2 * inset_), 1), Palette::divider(palette()));
}
