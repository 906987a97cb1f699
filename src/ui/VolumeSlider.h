// The row's volume slider: integer positions 0 … 1000 for volume 0.0 … 1.0. Assistive technologies get it
// in percent: a value of 0 … 100 whose text reads as the row's percent ("13 percent").
//
// While volumes above 100 % are allowed the slider goes on past 1000 to 1300, one position per percent, for
// 101 … 400 %: 0 … 100 % keeps three quarters of the length and its steps (a tenth of a percent by mouse,
// 1 % per key or wheel step; above 100 %, 10 %), a mark is drawn at 100 %, and a drag snaps to it from
// within kSnapPixels of the mark.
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

    static constexpr int kFullPosition = 1000;   // 100 %
    static constexpr int kBoostedMaximum = 1300; // 400 %
    static constexpr int kSnapPixels = 4;        // a drag this close to the 100 % mark lands on it

    explicit VolumeSlider(QWidget *parent = nullptr);

    // Allows the positions above 100 % (or no longer); the value is clamped into the range.
    void setBoostAllowed(bool allowed);
    [[nodiscard]] bool boostAllowed() const { return maximum() > kFullPosition; }
    // Volume and position, both ways: below 100 % exactly position / 1000, as without the boost.
    [[nodiscard]] static float volumeAt(int position);
    [[nodiscard]] int positionFor(float volume) const;
    // The x of the 100 % mark in the slider's coordinates; -1 while no mark is drawn (no boost allowed).
    [[nodiscard]] int fullMarkX() const;
    // The x of the handle's centre at a position, in the slider's coordinates.
    [[nodiscard]] int handleCentreX(int position) const;

    [[nodiscard]] QString accessibleValueText() const { return m_accessibleValueText; }
    void setAccessibleValueText(const QString &text);

    // Whether a wheel event over the slider now changes its value.
    [[nodiscard]] bool takesWheel() const;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // A drag within kSnapPixels of the 100 % mark lands on it.
    void snapWhileDragged(int position);

    QString m_accessibleValueText;
    // QSlider has just announced a new value; the value text that follows from it needs no event of its own.
    bool m_valueChangeAnnounced = false;
    QElapsedTimer m_pointerOver; // runs while the pointer is over the slider
};
