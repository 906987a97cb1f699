// Which program hosts the StatusNotifierItem tray, and whether it colours a symbolic icon it is handed by
// name. Most hosts (xfce4-panel, KDE Plasma, GNOME's AppIndicator extension) load a "-symbolic" name as a
// symbolic icon and colour it for their panel; waybar (0.9.17 and 0.12.0 alike) loads it as a plain icon and
// draws it in the file's own dark grey, barely visible on its dark default bar. Such a host is handed a
// picture instead (TrayIconArt::outlinedIcon), which reads on a dark bar and on a light one.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>

class QObject;

namespace TrayHostProgram {

// Asks the bus daemon, without waiting, which process owns the StatusNotifierItem watcher on bus, and calls
// done (on context's thread, unless context is gone) with its program name (/proc/<pid>/comm); empty when
// there is none or it cannot be told.
void askWatcher(const QDBusConnection &bus, QObject *context, std::function<void(const QString &)> done);

// Whether a host program colours the symbolic icons it loads by name.
[[nodiscard]] bool recoloursSymbolicIcons(const QString &program);

} // namespace TrayHostProgram
