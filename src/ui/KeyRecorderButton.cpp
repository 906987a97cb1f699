/*
 * A push button with two states, idle and recording, switched by m_recording. A click or Enter
 * starts recording; event() then routes key presses straight to keyPressEvent(), which cancels,
 * waits or stores the combination. Changes of state or keys go through updateText(), so the label
 * and the accessible description stay in step with them.
 */
#include "KeyRecorderButton.h"

#include <QKeyEvent>

namespace {

// Key 0 and Key_unknown count as modifiers too, so a press Qt cannot name keeps the recording
// waiting instead of storing an unusable sequence.
bool isModifierOnly(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R ||
           key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == 0 || key == Qt::Key_unknown;
}

} // namespace

KeyRecorderButton::KeyRecorderButton(QWidget *parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &KeyRecorderButton::startRecording);
    updateText();
}

void KeyRecorderButton::setKeys(const QKeySequence &keys)
{
    m_keys = keys;
    updateText();
}

void KeyRecorderButton::startRecording()
{
    m_recording = true;
    updateText();
}

void KeyRecorderButton::stopRecording()
{
    m_recording = false;
    updateText();
}

void KeyRecorderButton::updateText()
{
    const QString keys = m_keys.toString(QKeySequence::NativeText);
    if (m_recording) {
        setText(tr("Press the keys\u2026"));
        setAccessibleDescription(tr("Recording: press the keys of the shortcut, or Escape to cancel"));
    } else {
        setText(keys.isEmpty() ? tr("Record Keys") : keys);
        setAccessibleDescription(keys.isEmpty() ? tr("No keys") : keys);
    }
}

bool KeyRecorderButton::event(QEvent *event)
{
    // While recording, every key is ours: neither Tab nor a window's shortcut (Escape closes it) may take it.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress instead of
        // triggering a matching shortcut.
        event->accept();
        return true;
    }
    // QWidget::event() would use Tab and Backtab to move the focus, so the handler is called
    // directly here.
    if (auto *key = dynamic_cast<QKeyEvent *>(event);
        m_recording && key != nullptr && event->type() == QEvent::KeyPress) {
        keyPressEvent(key);
        return true;
    }
    return QPushButton::event(event);
}

void KeyRecorderButton::keyPressEvent(QKeyEvent *event)
{
    if (!m_recording) {
        // Enter starts a recording as Space does (a plain button outside a dialog ignores it).
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            event->modifiers() == Qt::NoModifier) {
            event->accept();
            startRecording();
            return;
        }
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    const int key = event->key();
    // Escape cancels only without modifiers; Ctrl+Escape is recorded like any other combination.
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        stopRecording();
        return;
    }
    if (isModifierOnly(key)) {
        return; // waits for the key the modifiers go with
    }
    // Drops flags such as KeypadModifier: Ctrl with the keypad's 5 is stored as Ctrl+5.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    m_keys = QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
    // Recording ends before the signal, so a connected slot already sees isRecording() false and
    // the new keys on the button.
    stopRecording();
    emit recorded(m_keys);
}

void KeyRecorderButton::focusOutEvent(QFocusEvent *event)
{
    // Losing the focus cancels, and the earlier keys stay.
    if (m_recording) {
        stopRecording();
    }
    QPushButton::focusOutEvent(event);
}
