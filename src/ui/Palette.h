// The named colours of the interface in one place. Accent colours have a light and a dark variant so that
// both desktop themes stay legible; the secondary and tertiary levels are the current text colour at reduced
// opacity, so they follow whatever theme the desktop uses.
#pragma once

#include <QColor>
#include <QPalette>

namespace Palette {

// True when the palette's window background is dark (a dark desktop theme).
bool isDark(const QPalette &palette);

QColor green(const QPalette &palette);
QColor mint(const QPalette &palette);
QColor yellow(const QPalette &palette);
QColor orange(const QPalette &palette);
QColor gray(const QPalette &palette);

// The text colour, and that colour at the secondary and tertiary emphasis levels (both still readable
// text on the window: 4.5:1 at least).
QColor primary(const QPalette &palette);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);

// A colour as text or as a meaningful symbol on the window background: itself where it contrasts enough
// (4.5:1 for text, 3:1 for symbols), else the nearest colour that does (e.g. the light theme's green and
// orange as text are darker than as a dot or a meter).
QColor asText(const QColor &color, const QPalette &palette);
QColor asSymbol(const QColor &color, const QPalette &palette);

// A colour with its alpha multiplied by opacity (0 … 1).
QColor withOpacity(QColor color, qreal opacity);

// Hairline colour of the dividers between sections and rows.
QColor divider(const QPalette &palette);

} // namespace Palette
