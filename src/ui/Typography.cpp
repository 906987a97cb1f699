#include "Typography.h"

#include <QApplication>

namespace Typography {

QFont system(qreal sizePx, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPointSizeF(sizePx * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

QFont caption(QFont::Weight weight)
{
    return system(10, weight);
}

QFont callout(QFont::Weight weight)
{
    return system(12, weight);
}

QFont headline()
{
    return system(13, QFont::DemiBold);
}

QFont title2(QFont::Weight weight)
{
    return system(17, weight);
}

} // namespace Typography
