// Where the tray panel is anchored on a layer-shell compositor: the corner nearest the click, a few pixels
// in, centred on the click along the bar and kept within the output, on one output and on the second of
// two side by side, at scale 1 and 2 (logical pixels: a 2560 × 1600 output at scale 2 is 1280 × 800).
#include "PanelAnchoring.h"

#include <gtest/gtest.h>

namespace {

constexpr int kGap = PanelAnchoring::kGap;
const QSize kPanel(362, 562);

struct Case {
    const char *where;
    QPoint click;
    QRect output;
    PanelAnchoring expected;
};

const Case kCases[] = {
    {"a bar at the top, the tray at the right end",
     {1262, 15},
     {0, 0, 1280, 800},
     {.top = true, .left = false, .margins = {0, kGap, kGap, 0}}},
    {"a bar at the bottom, the tray at the right end",
     {1262, 785},
     {0, 0, 1280, 800},
     {.top = false, .left = false, .margins = {0, 0, kGap, kGap}}},
    {"a bar at the top, the tray at the left end",
     {12, 15},
     {0, 0, 1280, 800},
     {.top = true, .left = true, .margins = {kGap, kGap, 0, 0}}},
    {"a bar at the bottom, the tray in the middle of the left half",
     {400, 790},
     {0, 0, 1280, 800},
     {.top = false, .left = true, .margins = {400 - 181, 0, 0, kGap}}},
    {"the tray right of the middle: centred on the click",
     {1000, 10},
     {0, 0, 1280, 800},
     {.top = true, .left = false, .margins = {0, kGap, 1280 - (1000 - 181) - 362, 0}}},
    {"the second output, right of the first, at scale 2",
     {2540, 12},
     {1280, 0, 1280, 800},
     {.top = true, .left = false, .margins = {0, kGap, kGap, 0}}},
    {"the second output, its left end",
     {1290, 790},
     {1280, 0, 1280, 800},
     {.top = false, .left = true, .margins = {kGap, 0, 0, kGap}}},
    {"an output narrower than the panel",
     {10, 10},
     {0, 0, 300, 600},
     {.top = true, .left = true, .margins = {kGap, kGap, 0, 0}}},
};

} // namespace

TEST(PanelAnchoring, TheCornerNearestTheClickAFewPixelsInAndWithinTheOutput)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.where);
        const PanelAnchoring got = PanelAnchoring::at(c.click, c.output, kPanel);
        EXPECT_EQ(got.top, c.expected.top);
        EXPECT_EQ(got.left, c.expected.left);
        EXPECT_EQ(got.margins, c.expected.margins);
        // The panel lies within the output wherever it fits.
        if (kPanel.width() + 2 * kGap <= c.output.width()) {
            const int left =
                got.left ? got.margins.left() : c.output.width() - got.margins.right() - kPanel.width();
            EXPECT_GE(left, kGap);
            EXPECT_LE(left + kPanel.width(), c.output.width() - kGap);
        }
    }
}
