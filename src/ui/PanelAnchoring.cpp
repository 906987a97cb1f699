#include "PanelAnchoring.h"

#include <algorithm>

PanelAnchoring PanelAnchoring::at(QPoint click, const QRect &output, QSize panel)
{
    PanelAnchoring anchoring;
    anchoring.top = click.y() < output.center().y();
    anchoring.left = click.x() < output.center().x();
    // The panel's left side, relative to the output, for a panel centred on the click; on a narrow output
    // the panel starts at the gap and may end beyond the far edge.
    const int farthest = std::max(kGap, output.width() - panel.width() - kGap);
    const int fromLeft = std::clamp(click.x() - output.left() - panel.width() / 2, kGap, farthest);
    const int fromRight = std::max(kGap, output.width() - panel.width() - fromLeft);
    anchoring.margins = QMargins(anchoring.left ? fromLeft : 0, anchoring.top ? kGap : 0,
                                 anchoring.left ? 0 : fromRight, anchoring.top ? 0 : kGap);
    return anchoring;
}
