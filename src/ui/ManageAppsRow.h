// One row of the Manage Apps window: the app's icon, its name over whether it runs, a switch that shows or
// hides it in the panel, and a Forget button; "Forget This App" also in its context menu. Updated in place
// from each new state of the same app.
#pragma once

#include "KnownApp.h"

#include <QWidget>

class AudioMixer;
class ElidedLabel;
class QLabel;
class QMenu;
class QPushButton;
class StatusDot;
class SwitchButton;

class ManageAppsRow : public QWidget {
    Q_OBJECT
public:
    ManageAppsRow(AudioMixer &mixer, KnownApp app, QWidget *parent = nullptr);

    // Whether the app runs: true, false, or unknown (a hidden app at full volume, which the mixer does not
    // follow).
    enum class Running { Yes, No, Unknown };
    static QString runningText(Running running);

    void setApp(const KnownApp &app);
    [[nodiscard]] const KnownApp &app() const { return m_app; }
    void setRunning(Running running);
    [[nodiscard]] Running running() const { return m_running; }
    // Alternating background: odd rows are tinted.
    void setAlternate(bool alternate);
    // The row's context menu ("Add shortcut…", "Forget This App"); the caller owns it.
    [[nodiscard]] QMenu *createContextMenu(QWidget *parent);
    [[nodiscard]] SwitchButton *showSwitch() const { return m_switch; }
    [[nodiscard]] QPushButton *forgetButton() const { return m_forget; }

signals:
    // "Add shortcut…" in the context menu.
    void addShortcutRequested(const QString &appKey);

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyApp(bool iconChanged);
    void applyRunning();
    void applyColours();
    // Forgets the app; queued, because forgetting may delete this row.
    void forgetLater();

    AudioMixer &m_mixer;
    KnownApp m_app;
    Running m_running = Running::Unknown;
    bool m_alternate = false;
    QLabel *m_icon = nullptr;
    ElidedLabel *m_name = nullptr;
    StatusDot *m_runningDot = nullptr;
    QLabel *m_runningText = nullptr;
    SwitchButton *m_switch = nullptr;
    QPushButton *m_forget = nullptr;
};
