#include "SwitchButton.h"

#include "Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kWidth = 28;
constexpr int kHeight = 16;
constexpr int kKnobMargin = 2;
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
    return {kWidth, kHeight};
}

void SwitchButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPalette &pal = palette();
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
        painter.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), kHeight / 2.0, kHeight / 2.0);
    }
}
