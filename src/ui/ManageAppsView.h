// The Manage Apps window: every application the mixer has listed, each with its icon, name, whether it runs,
// a switch that shows or hides it in the panel and a Forget button ("Forget This App" also in each row's
// context menu). It keeps no state: rows follow the mixer's manageable-apps list and are updated in place by
// id. The window can be resized, the list scrolls, and its first size is capped by the screen; Escape and
// Ctrl+W close it.
#pragma once

#include "KnownApp.h"

#include <QHash>
#include <QList>
#include <QWidget>

class AudioMixer;
class ElidedLabel;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QScreen;
class QVBoxLayout;
class StatusDot;
class SwitchButton;

class ManageAppsRow : public QWidget {
    Q_OBJECT
public:
    ManageAppsRow(AudioMixer &mixer, const KnownApp &app, QWidget *parent = nullptr);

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
    // The row's context menu ("Forget This App"); the caller owns it.
    [[nodiscard]] QMenu *createContextMenu(QWidget *parent);
    [[nodiscard]] SwitchButton *showSwitch() const { return m_switch; }
    [[nodiscard]] QPushButton *forgetButton() const { return m_forget; }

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

class ManageAppsView : public QWidget {
    Q_OBJECT
public:
    // The first size, when the screen has room for it.
    static constexpr int kWidth = 470;
    static constexpr int kHeight = 520;
    static constexpr int kMinimumWidth = 240;
    static constexpr int kMinimumHeight = 200;

    explicit ManageAppsView(AudioMixer &mixer, QWidget *parent = nullptr);

    [[nodiscard]] ManageAppsRow *rowFor(const QString &id) const { return m_rows.value(id); }
    [[nodiscard]] QList<ManageAppsRow *> rowsInOrder() const;

    // Rereads the mixer's list and updates the rows (also runs on every published change of the mixer).
    void reload();

    // The first size on a screen: kWidth × kHeight, or less where the screen's free area (less room for the
    // window frame) is smaller.
    static QSize fittingSize(const QRect &availableGeometry);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    void applyColours();
    // The entry list is republished at every meter tick; only a new app or icon among its entries concerns
    // this list, and only then does it reload.
    void onEntriesChanged();
    void updateRunning();
    [[nodiscard]] ManageAppsRow::Running runningState(const KnownApp &app) const;

    AudioMixer &m_mixer;
    QWidget *m_header = nullptr;
    QWidget *m_emptyState = nullptr;
    QScrollArea *m_list = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QHash<QString, ManageAppsRow *> m_rows;
    QList<QString> m_rowOrder;
    QHash<QString, QString> m_entryIcons; // id -> icon of the entries at the last reload they caused
};
