// Where the desktop's tray was clicked. A StatusNotifierItem host passes the point of the click with
// Activate(x, y) (and SecondaryActivate, ContextMenu) in the desktop's global coordinates, but Qt's tray
// icon drops it and reports only that the icon was activated. On Wayland a client cannot ask for the
// pointer's place on another client's surface, so the point is the only way to open the panel at the bar.
//
// The point is read from the incoming call itself: QtDBus runs its message spies on the main thread before
// the call reaches the tray object, so the point is known when Qt emits QSystemTrayIcon::activated. The spy
// is QtDBus's exported hook for its own tests (present in every Qt 6): every incoming method call of the
// process passes it first, and it looks only at the three calls above.
#pragma once

#include <QPoint>

#include <optional>

class QDBusMessage;

class TrayActivationPoint {
public:
    // Starts listening (once per process; later calls do nothing).
    static void install();
    // The point of the last activation of our item, if any arrived since install().
    [[nodiscard]] static std::optional<QPoint> last();
    // Reads one incoming call: records the point when it is one of the item's activations with two int32
    // arguments; anything else (another interface, malformed arguments) is left alone.
    static void observe(const QDBusMessage &message);
};
