// The count of apps making sound, in the one wording the panel's header and the tray's tooltip share:
// "1 app making sound", "3 apps making sound". The plural is the translation's (tr() with %n), so each
// language brings its own plural rule; English comes from the bundled English translation.
#pragma once

#include <QString>

namespace ActivityText {

QString appsMakingSound(int count);

} // namespace ActivityText
