// Text styles of the interface. Sizes are given in logical pixels (the unit of every size in the layout) and
// turned into point sizes for the 96-dpi reference, so that text keeps its proportion to the fixed-size
// layout while still following the desktop's font family and its scaling.
#pragma once

#include <QFont>

namespace Typography {

// How much larger than at the 96-dpi reference text is drawn: the screen's logical dpi over 96, at least 1.
// Qt usually turns a higher font dpi into a device pixel ratio that scales everything alike (1 here); with
// high-dpi scaling off, text grows alone, and symbols, icons and the panel's width grow by this factor
// with it.
qreal scale();
// A size in logical pixels at the reference, grown with the text.
int scaled(int sizePx);

// The desktop's UI font at a size in logical pixels and a weight.
QFont system(qreal sizePx, QFont::Weight weight = QFont::Normal);

// Named styles of the layout.
QFont caption(QFont::Weight weight = QFont::Normal);  // 10 px
QFont callout(QFont::Weight weight = QFont::Normal);  // 12 px
QFont headline();                                     // 13 px, semibold
QFont title2(QFont::Weight weight = QFont::DemiBold); // 17 px

} // namespace Typography
