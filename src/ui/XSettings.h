// The desktop's settings as an XSETTINGS manager (xfsettingsd, gsd-xsettings, xsettingsd) publishes them on
// the X screen: the property _XSETTINGS_SETTINGS of the owner of the selection _XSETTINGS_S<screen>. Read
// for the icon theme's name ("Net/IconThemeName") where Qt has no theme of the desktop's.
#pragma once

#include <QByteArray>
#include <QString>

namespace XSettings {

// The string setting of this name in the property's bytes; empty when it is not there or the bytes are not
// a well-formed settings block (another program wrote them: nothing in them is trusted).
QString stringSetting(const QByteArray &property, const QByteArray &name);

// The same read from the X server of the application's display; empty without X11 or a settings manager.
QString readStringSetting(const QByteArray &name);

} // namespace XSettings
