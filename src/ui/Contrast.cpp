/*
 * Converts colours to luminances, compares them, and searches for a nearby colour that is readable
 * on a given background. ratio flattens a translucent foreground with over before it divides the
 * luminances, and atLeast calls ratio anew for each candidate it tries. The functions share no
 * state and expect an opaque background, whose alpha they ignore.
 */
#include "Contrast.h"

#include <cmath>

namespace Contrast {
namespace {

constexpr int kSteps = 64;

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor mixed(const QColor &from, const QColor &to, double share)
{
    const auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                            static_cast<float>(mix(from.greenF(), to.greenF())),
                            static_cast<float>(mix(from.blueF(), to.blueF())), from.alphaF());
}

} // namespace

double relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor over(const QColor &color, const QColor &background)
{
    QColor opaque = mixed(background.toRgb(), color.toRgb(), color.alphaF());
    opaque.setAlphaF(1.0F);
    return opaque;
}

double ratio(const QColor &foreground, const QColor &background)
{
    const double a = relativeLuminance(over(foreground, background));
    const double b = relativeLuminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor atLeast(const QColor &color, const QColor &background, double minimumRatio)
{
    if (ratio(color, background) >= minimumRatio) {
        return color;
    }
    QColor candidate = color.toRgb();
    const float alpha = candidate.alphaF();
    // Skipped for an opaque colour. Step 64 reaches full opacity, so the second search starts from
    // an opaque candidate.
    for (int step = 1; step <= kSteps && alpha < 1.0F; ++step) {
        candidate.setAlphaF(alpha + (1.0F - alpha) * static_cast<float>(step) / kSteps);
        if (ratio(candidate, background) >= minimumRatio) {
            return candidate;
        }
    }
    const QColor opaque = candidate;
    // Black and white contrast about equally near luminance 0.18: there white gives 1.05 / 0.23,
    // about 4.57, so the better extreme still reaches 4.5.
    const QColor extreme = relativeLuminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 1; step <= kSteps; ++step) {
        candidate = mixed(opaque, extreme, static_cast<double>(step) / kSteps);
        if (ratio(candidate, background) >= minimumRatio) {
            return candidate;
        }
    }
    // A minimum that this background cannot give ends here, with the ratio unmet.
    return extreme;
}

} // namespace Contrast
