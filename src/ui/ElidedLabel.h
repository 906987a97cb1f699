// A one-line label that shows as much of its text as fits and ends it with an ellipsis; text() keeps the full
// text, and the pointer resting on a shortened text shows all of it as a tooltip (unless the label has a
// tooltip of its own). Used for application names, which have no length limit.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    // Whether the text is shortened at the current width.
    [[nodiscard]] bool isElided() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
