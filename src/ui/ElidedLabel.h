// A one-line label that shows as much of its text as fits and ends it with an ellipsis; text() keeps the full
// text. Used for application names, which have no length limit.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
