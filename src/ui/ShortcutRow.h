// One row of the Keyboard Shortcuts window: the app (or "App in front"), the action, the step of a volume
// action, the keys (recorded by pressing them), a remove button, and a line that says what keeps the
// shortcut from working (a conflict) or which keys the desktop gave it.
#pragma once

#include "ShortcutBinding.h"

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class KeyRecorderButton;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

class ShortcutRow : public QWidget {
    Q_OBJECT

public:
    // apps: (key, name) in the order offered, after "App in front".
    ShortcutRow(const ShortcutBinding &binding, const std::vector<std::pair<QString, QString>> &apps,
                QWidget *parent = nullptr);

    [[nodiscard]] const ShortcutBinding &binding() const { return m_binding; }
    // The accessible names count the rows from 1.
    void setNumber(int number);
    // A problem (shown as a warning), else the keys the desktop assigned; both empty: nothing shown.
    void setNote(const QString &problem, const QString &assignedKeys);
    [[nodiscard]] QString note() const;

    [[nodiscard]] QComboBox *appChoice() const { return m_app; }
    [[nodiscard]] QComboBox *actionChoice() const { return m_action; }
    [[nodiscard]] QSpinBox *stepChoice() const { return m_step; }
    [[nodiscard]] KeyRecorderButton *recorder() const { return m_keys; }
    [[nodiscard]] QPushButton *removeButton() const { return m_remove; }

signals:
    void changed();
    void removeRequested();

private:
    void read();

    ShortcutBinding m_binding;
    QComboBox *m_app;
    QComboBox *m_action;
    QSpinBox *m_step;
    KeyRecorderButton *m_keys;
    QPushButton *m_remove;
    QLabel *m_note;
};
