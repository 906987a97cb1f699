/*
 * Picks the object that can name the focused window's process, from environment variables first
 * and the X connection after them. The first match wins. The last resort names no process and only
 * explains why, so the caller gets an object in every case.
 */
#include "AppInFront.h"

#include "HyprlandAppInFront.h"
#include "SwayAppInFront.h"
#include "X11AppInFront.h"
#include "XcbSupport.h"

#include <QCoreApplication>

namespace {

// A desktop that does not tell other programs which window is in front.
class UntoldAppInFront : public AppInFront {
public:
    [[nodiscard]] std::optional<std::int32_t> processId() override { return std::nullopt; }
    [[nodiscard]] QString failure() const override
    {
        // The variable can hold a list such as ubuntu:GNOME, so the name is searched for within
        // it, not compared with the whole.
        if (qEnvironmentVariable("XDG_CURRENT_DESKTOP")
                .contains(QLatin1String("GNOME"), Qt::CaseInsensitive)) {
            return QCoreApplication::translate(
                "AppInFront",
                "GNOME on Wayland does not tell Brisvel which app is in front, so nothing was changed.");
        }
        return QCoreApplication::translate(
            "AppInFront",
            "This desktop does not tell Brisvel which app is in front, so nothing was changed.");
    }
};

} // namespace

std::unique_ptr<AppInFront> AppInFront::forThisSession()
{
    // First: under sway an app on Xwayland sees only the X11 windows.
    if (const QString sway = qEnvironmentVariable("SWAYSOCK"); !sway.isEmpty()) {
        return std::make_unique<SwayAppInFront>(sway);
    }
    if (const QString hyprland = qEnvironmentVariable("HYPRLAND_INSTANCE_SIGNATURE"); !hyprland.isEmpty()) {
        return std::make_unique<HyprlandAppInFront>(
            HyprlandAppInFront::socketPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), hyprland));
    }
    if (xcb_connection_t *connection = Xcb::appConnection()) {
        // Without a root window there is nothing to ask, so the choice falls through to the last
        // resort.
        if (const xcb_window_t root = Xcb::rootWindow(connection)) {
            return std::make_unique<X11AppInFront>(connection, root);
        }
    }
    return std::make_unique<UntoldAppInFront>();
}
