// A one-pixel horizontal hairline, inset at both ends, between the panel's sections and rows.
#pragma once

#include <QWidget>

class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(int inset, QWidget *parent = nullptr);

    [[nodiscard]] int inset() const { return m_inset; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_inset;
};
