#include "FocusStyle.h"

namespace FocusStyle {

QColor ringColour(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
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
