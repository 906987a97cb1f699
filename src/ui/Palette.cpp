/*
 * Each colour is worked out from the palette passed in and nothing is cached, so a new theme shows
 * at the next call. Accents choose between two fixed values through isDark, while the text levels
 * fade WindowText and then have Contrast check it against the window background.
 */
#include "Palette.h"

#include "Contrast.h"

namespace Palette {
namespace {

QColor pick(const QPalette &palette, QRgb light, QRgb dark)
{
    return QColor::fromRgb(isDark(palette) ? dark : light);
}

} // namespace

bool isDark(const QPalette &palette)
{
    // Lightness runs from 0 to 1 and exactly 0.5 counts as light; a #202020 window has about 0.13
    // and is dark.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor green(const QPalette &palette)
{
    return pick(palette, qRgb(0x28, 0xA7, 0x45), qRgb(0x30, 0xD1, 0x58));
}

QColor mint(const QPalette &palette)
{
    return pick(palette, qRgb(0x00, 0xB5, 0xAD), qRgb(0x63, 0xE6, 0xE2));
}

QColor yellow(const QPalette &palette)
{
    return pick(palette, qRgb(0xF2, 0xB8, 0x00), qRgb(0xFF, 0xD6, 0x0A));
}

QColor orange(const QPalette &palette)
{
    return pick(palette, qRgb(0xF0, 0x80, 0x00), qRgb(0xFF, 0x9F, 0x0A));
}

QColor gray(const QPalette &palette)
{
    return pick(palette, qRgb(0x8E, 0x8E, 0x93), qRgb(0x98, 0x98, 0x9D));
}

QColor primary(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette &palette)
{
    // The fading comes first: done after asText, it could take the colour below the text contrast
    // again.
    return asText(withOpacity(primary(palette), 0.60), palette);
}

QColor tertiary(const QPalette &palette)
{
    // Lighter than secondary where the theme leaves room for it, but never below readable text.
    return asText(withOpacity(primary(palette), 0.38), palette);
}

QColor asText(const QColor &color, const QPalette &palette)
{
    return Contrast::atLeast(color, palette.color(QPalette::Window), Contrast::kText);
}

QColor asSymbol(const QColor &color, const QPalette &palette)
{
    return Contrast::atLeast(color, palette.color(QPalette::Window), Contrast::kSymbol);
}

QColor withOpacity(QColor color, qreal opacity)
{
    // Multiplying keeps transparency the colour already had: alpha 0.5 at opacity 0.60 becomes
    // 0.30.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor divider(const QPalette &palette)
{
    return withOpacity(primary(palette), 0.14);
}

} // namespace Palette
