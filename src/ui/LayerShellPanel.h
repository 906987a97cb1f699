// The tray panel at the bar on Wayland. Where the build has LayerShellQt and the compositor offers
// zwlr_layer_shell_v1 (sway and other wlroots compositors, KDE Plasma, Hyprland), the panel window becomes
// a layer surface on the overlay layer of the output the tray was clicked on, anchored at the corner
// nearest the click (PanelAnchoring), with keyboard focus on demand, so Tab and Escape reach it and another
// surface taking the focus closes it. Elsewhere (X11, GNOME, a build without LayerShellQt) nothing changes:
// the panel stays an ordinary window placed by the caller.
#pragma once

#include <QPoint>

#include <optional>

class QWidget;

class LayerShellPanel {
public:
    // Prepares window (not yet shown) as a layer surface at click, in the desktop's global logical
    // coordinates (without one, at the primary output's top right corner). Returns false, and leaves the
    // window alone, where layer-shell is not available.
    static bool place(QWidget *window, std::optional<QPoint> click);
};
