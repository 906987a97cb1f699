#include "SwitchButton.h"

#include "FocusStyle.h"
#include "Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kWidth = 28;
constexpr int kHeight = 16;
constexpr int kKnobMargin = 2;
// Room around the track for the focus ring, which is drawn apart from the track: on a switch that is on,
// a ring on the track's edge would be the track's own colour and could not be seen.
constexpr int kRingMargin = 3;
} // namespace

SwitchButton::SwitchButton(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize SwitchButton::sizeHint() const
{
    return {kWidth + 2 * kRingMargin, kHeight + 2 * kRingMargin};
}

void SwitchButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPalette &pal = palette();
    painter.translate(kRingMargin, kRingMargin);
    const QRectF track(0.5, 0.5, kWidth - 1, kHeight - 1);
    QColor trackColour =
        isChecked() ? pal.color(QPalette::Highlight) : Palette::withOpacity(Palette::gray(pal), 0.45);
    if (!isEnabled()) {
        trackColour = Palette::withOpacity(trackColour, 0.5);
    }
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);

    const qreal knob = kHeight - 2 * kKnobMargin;
    const qreal x = isChecked() ? kWidth - kKnobMargin - knob : kKnobMargin;
    painter.setBrush(QColor(Qt::white));
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.drawEllipse(QRectF(x, kKnobMargin, knob, knob));

    if (hasFocus()) {
        // A gap of a pixel between the track and the ring, so that the ring shows on either track colour.
        constexpr qreal kPen = 1.5;
        const qreal outset = kRingMargin - kPen / 2.0;
        const QRectF ring = QRectF(0, 0, kWidth, kHeight).adjusted(-outset, -outset, outset, outset);
        painter.setPen(QPen(FocusStyle::ringColour(pal), kPen));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}
