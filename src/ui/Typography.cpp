/*
 * Builds the interface's fonts from the application font and computes the factor by which fixed
 * sizes grow with text.
 */
#include "Typography.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>

namespace Typography {

qreal scale()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // At 120 dpi this is 1.25, so scaled(12) gives 15; at 72 dpi it stays 1.
    return screen != nullptr ? std::max<qreal>(1.0, screen->logicalDotsPerInchY() / 96.0) : 1.0;
}

int scaled(int sizePx)
{
    return qRound(sizePx * scale());
}

QFont system(qreal sizePx, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // 12 px becomes 9 pt, and 10 px becomes 7.5 pt.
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
