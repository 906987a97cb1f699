// The row's volume slider: integer positions 0 … 1000 for volume 0.0 … 1.0, with an accessibility value
// that reads as the row's percent ("13 percent") rather than the raw position.
#pragma once

#include <QSlider>

class VolumeSlider : public QSlider {
    Q_OBJECT
public:
    explicit VolumeSlider(QWidget *parent = nullptr);

    [[nodiscard]] QString accessibleValueText() const { return m_accessibleValueText; }
    void setAccessibleValueText(const QString &text);

private:
    QString m_accessibleValueText;
};
