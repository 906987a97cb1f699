#include "VolumeSlider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QWheelEvent>

#include <cmath>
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
        slider()->setValue(static_cast<int>(std::lround(value.toDouble() * positionsPerPercent())));
    }
    QVariant maximumValue() const override { return toPercent(slider()->maximum()); }
    QVariant minimumValue() const override { return toPercent(slider()->minimum()); }
    QVariant minimumStepSize() const override { return 1.0; }

private:
    VolumeSlider *slider() const { return qobject_cast<VolumeSlider *>(widget()); }
    [[nodiscard]] double positionsPerPercent() const { return slider()->maximum() / 100.0; }
    [[nodiscard]] double toPercent(int position) const { return position / positionsPerPercent(); }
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
}

void VolumeSlider::setAccessibleValueText(const QString &text)
{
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
        m_valueChangeAnnounced = true;
    }
}

bool VolumeSlider::takesWheel() const
{
    if (hasFocus()) {
        return true;
    }
    const bool rested = m_pointerOver.isValid() && m_pointerOver.elapsed() >= kWheelRestMs;
    const bool listMoving = lastListScroll().isValid() && lastListScroll().elapsed() < kWheelRestMs;
    return rested && !listMoving;
}

void VolumeSlider::wheelEvent(QWheelEvent *event)
{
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
    m_pointerOver.invalidate();
    QSlider::leaveEvent(event);
}
