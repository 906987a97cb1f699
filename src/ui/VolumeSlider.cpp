/*
 * Drives a volume slider with two scales: kFullPosition steps up to 100 percent and, when boost is
 * allowed, one step per percent above it. volumeAt() and positionFor() convert between positions
 * and volumes, and the accessibility interface follows the same split. Dragging snaps to the 100
 * percent mark, which paintEvent() draws where handleCentreX() puts it. Two timers share wheel
 * notches between slider and list, one per slider for the pointer and one common to all for the
 * list. A flag joins a change of value and of its text into one accessibility event.
 */
#include "VolumeSlider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// When the list last scrolled because a slider passed a wheel event on; shared by every slider, so that a
// notch landing on the next slider while the list still moves goes on to the list too.
QElapsedTimer &lastListScroll()
{
    static QElapsedTimer timer;
    return timer;
}

// Reports the slider as a value control in percent whose spoken value is the row's percent text.
class VolumeSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit VolumeSliderAccessible(VolumeSlider *slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) {
            // The cast matters: the caller reads the void pointer as the second base, whose
            // address differs from that of this object.
            return static_cast<QAccessibleValueInterface *>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            return slider()->accessibleValueText();
        }
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return toPercent(slider()->value()); }
    void setCurrentValue(const QVariant &value) override
    {
        const double percent = value.toDouble();
        if (percent <= 100.0 || !std::isfinite(percent)) {
            slider()->setValue(static_cast<int>(std::lround(percent * positionsPerPercent)));
            return;
        }
        // positionFor() clamps to the maximum, so 130 without boost ends at 100 percent.
        slider()->setValue(slider()->positionFor(static_cast<float>(percent / 100.0)));
    }
    QVariant maximumValue() const override { return toPercent(slider()->maximum()); }
    QVariant minimumValue() const override { return toPercent(slider()->minimum()); }
    QVariant minimumStepSize() const override { return 1.0; }

private:
    static constexpr double positionsPerPercent = VolumeSlider::kFullPosition / 100.0;
    VolumeSlider *slider() const { return qobject_cast<VolumeSlider *>(widget()); }
    [[nodiscard]] static double toPercent(int position)
    {
        // Past the full position each step is one percent: 25 steps beyond it read as 125.
        return position <= VolumeSlider::kFullPosition ? position / positionsPerPercent
                                                       : 100.0 + (position - VolumeSlider::kFullPosition);
    }
};

QAccessibleInterface *volumeSliderFactory(const QString &className, QObject *object)
{
    if (auto *slider = qobject_cast<VolumeSlider *>(object);
        slider != nullptr && className == QLatin1String("VolumeSlider")) {
        return new VolumeSliderAccessible(slider);
    }
    return nullptr;
}

} // namespace

VolumeSlider::VolumeSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(volumeSliderFactory);
        return true;
    }();
    (void)installed;
    connect(this, &QSlider::sliderMoved, this, &VolumeSlider::snapWhileDragged);
}

void VolumeSlider::setBoostAllowed(bool allowed)
{
    if (allowed == boostAllowed()) {
        return;
    }
    // Lowering the maximum makes Qt pull a boosted value down to it, and valueChanged() then
    // fires.
    setMaximum(allowed ? kBoostedMaximum : kFullPosition);
    update();
}

float VolumeSlider::volumeAt(int position)
{
    if (position <= kFullPosition) {
        return static_cast<float>(position) / static_cast<float>(kFullPosition);
    }
    // 25 steps past full give (25 + 100) / 100 = 1.25; positionFor() undoes this.
    return static_cast<float>(position - kFullPosition + 100) / 100.0F;
}

int VolumeSlider::positionFor(float volume) const
{
    // NaN and the infinities have no usable rounding, so they map to position 0.
    if (!std::isfinite(volume)) {
        return 0;
    }
    const long position = volume <= 1.0F ? std::lround(volume * kFullPosition)
                                         : kFullPosition + std::lround(volume * 100.0F) - 100;
    return static_cast<int>(std::clamp<long>(position, 0, maximum()));
}

int VolumeSlider::fullMarkX() const
{
    // -1 means no mark, which paintEvent() tests for.
    return boostAllowed() ? handleCentreX(kFullPosition) : -1;
}

int VolumeSlider::handleCentreX(int position) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle travels the groove less its own width.
    const int span = groove.width() - handle.width();
    // With a 200 px groove at x 0 and a 20 px handle, the centre runs from 10 to 190.
    return groove.x() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), position, span);
}

void VolumeSlider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    const int x = fullMarkX();
    if (x < 0) {
        return;
    }
    // A short upright line across the groove, under the handle's reach: the 100 % mark.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
    const int middle = height() / 2;
    painter.drawLine(QPointF(x + 0.5, middle - 5), QPointF(x + 0.5, middle + 5));
}

void VolumeSlider::snapWhileDragged(int position)
{
    // setValue() on a held handle emits sliderMoved() again, back into this slot; the test against
    // kFullPosition ends that loop.
    if (boostAllowed() && isSliderDown() && position != kFullPosition &&
        std::abs(handleCentreX(position) - fullMarkX()) <= kSnapPixels) {
        setValue(kFullPosition);
    }
}

void VolumeSlider::setAccessibleValueText(const QString &text)
{
    // Cleared before the comparison, so a value change whose text stays equal cannot suppress the
    // event of a later text-only change.
    const bool announced = std::exchange(m_valueChangeAnnounced, false);
    if (text == m_accessibleValueText) {
        return;
    }
    m_accessibleValueText = text;
    // One step, one event: a reader reads the text when it hears that the value changed.
    if (!announced && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value() * 100.0 / qMax(1, maximum()));
        QAccessible::updateAccessibility(&event);
    }
}

void VolumeSlider::sliderChange(SliderChange change)
{
    QSlider::sliderChange(change);
    if (change == SliderValueChange) {
        // Qt sends its own event for a new value, so the next setAccessibleValueText() must not
        // add a second.
        m_valueChangeAnnounced = true;
    }
}

bool VolumeSlider::takesWheel() const
{
    if (hasFocus()) {
        return true;
    }
    // Rest counts from the pointer's entry, so a slider that has just come under it has to wait;
    // focus skips the wait.
    const bool rested = m_pointerOver.isValid() && m_pointerOver.elapsed() >= kWheelRestMs;
    const bool listMoving = lastListScroll().isValid() && lastListScroll().elapsed() < kWheelRestMs;
    return rested && !listMoving;
}

void VolumeSlider::wheelEvent(QWheelEvent *event)
{
    // Each notch passed on restarts the shared timer, so a steady scroll stays with the list until
    // a pause of kWheelRestMs.
    if (takesWheel()) {
        QSlider::wheelEvent(event);
        return;
    }
    // Ignored, the event goes on to the parents: the scroll area scrolls.
    lastListScroll().start();
    event->ignore();
}

void VolumeSlider::enterEvent(QEnterEvent *event)
{
    m_pointerOver.start();
    QSlider::enterEvent(event);
}

void VolumeSlider::leaveEvent(QEvent *event)
{
    // Invalid means the pointer is elsewhere, so without focus takesWheel() refuses until the next
    // entry has rested.
    m_pointerOver.invalidate();
    QSlider::leaveEvent(event);
}
