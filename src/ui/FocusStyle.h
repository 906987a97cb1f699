// How a control shows keyboard focus. The Fusion style draws a focus frame on its own buttons, but the
// panel's borderless buttons (style sheets with "border: none") and its slider handle drop it, so they
// draw a ring in the palette's highlight colour instead, in the light and the dark palette alike.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace FocusStyle {

// The colour of a focus ring.
QColor ringColour(const QPalette &palette);

// The style sheet of a borderless, transparent button of a widget type ("QToolButton", "QPushButton")
// that shows a rounded ring while it has focus. extraRules is added inside the normal rule (e.g. a text
// colour).
QString plainButton(const char *type, const QPalette &palette, const QString &extraRules = {});

} // namespace FocusStyle
