#include "VolumeSlider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

namespace {

// Reports the slider as a value control whose spoken value is the row's percent text.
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

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant &value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    VolumeSlider *slider() const { return qobject_cast<VolumeSlider *>(widget()); }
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
    if (text == m_accessibleValueText) {
        return;
    }
    m_accessibleValueText = text;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value());
        QAccessible::updateAccessibility(&event);
    }
}
