// A thin level meter: a track and a gradient fill whose width follows the square root of the level, so a
// level of 0.25 fills half the track. An audible application always shows at least a 2-pixel sliver.
// Assistive technologies see it as a read-only progress bar named after its application (its accessible name)
// whose value text is the level, read as a percent.
#pragma once

#include <QWidget>

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 3;
    static constexpr qreal kAudibleMinimumWidth = 2.0;

    explicit LevelMeter(QWidget *parent = nullptr);

    // The fill width for a track of width trackWidth: max(W × min(√level, 1), 2 when audible else 0).
    // A level that is not a positive number draws no fill.
    static qreal fillWidth(float level, bool isAudible, qreal trackWidth);

    // The level clamped into 0 … 1, 0 for a level that is not a number, as assistive technologies hear it.
    static double accessibleLevel(float level);
    // The level as spoken, e.g. "25 percent".
    static QString accessibleLevelText(float level);

    void setLevel(float level, bool isAudible);
    [[nodiscard]] float level() const { return m_level; }
    [[nodiscard]] bool isAudible() const { return m_isAudible; }
    // The fill width at the current size.
    [[nodiscard]] qreal currentFillWidth() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    float m_level = 0.0F;
    bool m_isAudible = false;
};
