// Brisvel's tray icon: three mixer faders (their tracks filled like levels while apps make sound), its own
// symbol rather than the speaker of the desktop's volume applet.
//
// The icon is handed to the tray by name when the icon theme has it (installed into hicolor/symbolic):
// StatusNotifierItem hosts look a "-symbolic" name up and colour it for their panel. Everywhere a picture
// is needed instead (XEmbed trays, hosts without the installed icon) the bundled drawing is painted in one
// colour, which for an XEmbed tray is the one that stands out from the tray's own background.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRect>
#include <QString>

namespace TrayIconArt {

// The icon's name in the icon theme, e.g. "com.zelgrove.Brisvel-symbolic", and the bundled drawing's
// resource path.
QString iconName(bool hasAudibleApps);
QString bundledPath(bool hasAudibleApps);

// The tray icon: named when the theme has the name, drawn in colour.
QIcon icon(bool hasAudibleApps, const QColor &colour);

// A picture for hosts that do not colour a named symbolic icon (TrayHostProgram): the symbol in near-white
// with a near-black rim, which reads on a dark bar and on a light one. It carries no name, so the host draws
// the picture.
inline const QColor kOutlinedFill{0xF2, 0xF2, 0xF2};
inline const QColor kOutlinedRim{0x1E, 0x1E, 0x1E};
QIcon outlinedIcon(bool hasAudibleApps);

// Near-black or near-white, whichever contrasts more with background (by relative luminance).
QColor contrastingColour(const QColor &background);

// The colour on screen around an icon of that geometry (screen coordinates): the tray's background, read
// at the icon's corners, which the symbol leaves transparent. Invalid when the screen cannot be read.
QColor backgroundAt(const QRect &geometry);

} // namespace TrayIconArt
