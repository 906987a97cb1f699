// A button that records one key combination: activated (click, Space or Enter) it waits for the next key
// pressed with its modifiers and keeps it; Escape while it waits cancels. While it does not wait, Tab and
// every other key work as on any button, so the window stays usable with the keyboard alone.
#pragma once

#include <QKeySequence>
#include <QPushButton>

class KeyRecorderButton : public QPushButton {
    Q_OBJECT

public:
    explicit KeyRecorderButton(QWidget *parent = nullptr);

    [[nodiscard]] const QKeySequence &keys() const { return m_keys; }
    void setKeys(const QKeySequence &keys);
    [[nodiscard]] bool isRecording() const { return m_recording; }
    void startRecording();

signals:
    // A combination was recorded (not sent by setKeys()).
    void recorded(const QKeySequence &keys);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void stopRecording();
    void updateText();

    QKeySequence m_keys;
    bool m_recording = false;
};
