// Contrast between colours as WCAG 2 defines it: the ratio of the relative luminances (plus 0.05) of a
// foreground, composed over its background, and that background. Text needs 4.5:1, symbols and other
// graphics that carry meaning 3:1 (level AA).
#pragma once

#include <QColor>

namespace Contrast {

inline constexpr double kText = 4.5;
inline constexpr double kSymbol = 3.0;

// The luminance of an opaque sRGB colour, 0 (black) … 1 (white).
double relativeLuminance(const QColor &color);
// A translucent colour as it shows over an opaque background.
QColor over(const QColor &color, const QColor &background);
// 1 … 21.
double ratio(const QColor &foreground, const QColor &background);
// The colour itself if it reaches the ratio; else first less translucent, then moved towards black or white
// (whichever lies farther from the background), by the smallest step that reaches it.
QColor atLeast(const QColor &color, const QColor &background, double minimumRatio);

} // namespace Contrast
