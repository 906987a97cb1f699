// The "Keyboard Shortcuts" window: a row per shortcut (app or "App in front", action, step, keys recorded
// by pressing them, remove), what keeps one from working (the same keys twice, keys another program holds)
// and, where the desktop owns the final keys, that it does and which it gave. Every change is stored at
// once; a row without keys yet is kept only in the window until it has some. Keyboard-operable throughout.
#pragma once

#include "ShortcutBinding.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class AudioMixer;
class KeyboardShortcuts;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ShortcutRow;

class KeyboardShortcutsView : public QWidget {
    Q_OBJECT

public:
    KeyboardShortcutsView(AudioMixer &mixer, KeyboardShortcuts *shortcuts, QWidget *parent = nullptr);

    // Adds a row for the app (empty: the app in front) and moves the focus to it.
    ShortcutRow *addRow(const QString &appKey);
    [[nodiscard]] const QList<ShortcutRow *> &rows() const { return m_rows; }
    [[nodiscard]] QPushButton *addButton() const { return m_add; }
    [[nodiscard]] QString headerText() const;

    // The rows' conflicts: the text for a row whose keys an earlier row has, by row.
    [[nodiscard]] static QStringList conflicts(const ShortcutBindings &bindings);

private:
    void reload();
    [[nodiscard]] std::vector<std::pair<QString, QString>> appChoices() const;
    ShortcutRow *appendRow(const ShortcutBinding &binding);
    void store();
    void updateNotes();
    void updateHeader();
    void renumber();

    AudioMixer &m_mixer;
    KeyboardShortcuts *m_shortcuts;
    QLabel *m_header;
    QVBoxLayout *m_rowLayout;
    QPushButton *m_add;
    QList<ShortcutRow *> m_rows;
    bool m_storing = false;
};
