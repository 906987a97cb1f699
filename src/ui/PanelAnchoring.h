// Where the tray panel goes on a compositor that places it for us (layer-shell): the corner of the output
// nearest the point the tray was clicked at, a few pixels in from the anchored edges. The compositor keeps a
// layer surface out of the bars' exclusive zones, so "a few pixels from the top edge" is a few pixels under
// a bar at the top. Along the bar the panel is centred on the click and kept within the output.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

struct PanelAnchoring {
    // Distance from the anchored edges (from the bar, where one is there), in logical pixels.
    static constexpr int kGap = 4;

    // Anchored at the top edge, else at the bottom one.
    bool top = true;
    // Anchored at the left edge, else at the right one.
    bool left = false;
    // From the anchored edges; the others are 0.
    QMargins margins;

    // click and output in the desktop's global logical coordinates.
    [[nodiscard]] static PanelAnchoring at(QPoint click, const QRect &output, QSize panel);

    friend bool operator==(const PanelAnchoring &, const PanelAnchoring &) = default;
};
