// The row's volume slider: integer positions 0 … 1000 for volume 0.0 … 1.0. Assistive technologies get it
// in percent: a value of 0 … 100 whose text reads as the row's percent ("13 percent").
//
// In a list that scrolls, a wheel notch that lands on a slider while the user scrolls past must not change
// a volume. The slider takes the wheel only when it has keyboard focus, or when the pointer has rested on it
// for kWheelRestMs and the list has not scrolled in that time; otherwise the wheel goes on to the list.
#pragma once

#include <QElapsedTimer>
#include <QSlider>

class VolumeSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int kWheelRestMs = 600;

    explicit VolumeSlider(QWidget *parent = nullptr);

    [[nodiscard]] QString accessibleValueText() const { return m_accessibleValueText; }
    void setAccessibleValueText(const QString &text);

    // Whether a wheel event over the slider now changes its value.
    [[nodiscard]] bool takesWheel() const;

protected:
    void sliderChange(SliderChange change) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_accessibleValueText;
    // QSlider has just announced a new value; the value text that follows from it needs no event of its own.
    bool m_valueChangeAnnounced = false;
    QElapsedTimer m_pointerOver; // runs while the pointer is over the slider
};
