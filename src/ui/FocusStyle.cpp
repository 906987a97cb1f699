#include "FocusStyle.h"

#include "Contrast.h"
#include "Palette.h"

namespace FocusStyle {
namespace {
// The strongest tint of the text colour that a surface in the panels has (Manage Apps' rows: 5 %), with room.
constexpr qreal kCardTint = 0.08;
} // namespace

QColor ringColour(const QPalette &palette)
{
    // The highlight colour, made out (3:1) against the window and against the lightly tinted cards on it
    // (Manage Apps' rows), whatever the desktop's palette.
    const QColor window = palette.color(QPalette::Window);
    const QColor card = Contrast::over(Palette::withOpacity(Palette::primary(palette), kCardTint), window);
    const QColor onCard = Contrast::atLeast(palette.color(QPalette::Highlight), card, Contrast::kSymbol);
    return Contrast::atLeast(onCard, window, Contrast::kSymbol);
}

QString plainButton(const char *type, const QPalette &palette, const QString &extraRules)
{
    // The transparent border in the normal state keeps the content from moving when the ring appears.
    return QStringLiteral("%1 { border: 1px solid transparent; border-radius: 4px; padding: 0;"
                          " background: transparent; %2 }"
                          "%1:focus { border: 1px solid %3; }"
                          "%1::menu-indicator { image: none; width: 0; }")
        .arg(QLatin1String(type), extraRules, ringColour(palette).name(QColor::HexArgb));
}

} // namespace FocusStyle
