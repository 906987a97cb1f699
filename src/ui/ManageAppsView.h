// The content of the Manage Apps window: every application the mixer has listed, each with its icon, name
// and a switch that shows or hides it in the panel, and "Forget This App" in each row's context menu. It
// keeps no state: rows follow the mixer's manageable-apps list and are updated in place by id.
#pragma once

#include "KnownApp.h"

#include <QHash>
#include <QList>
#include <QWidget>

class AudioMixer;
class ElidedLabel;
class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;
class SwitchButton;

class ManageAppsRow : public QWidget {
    Q_OBJECT
public:
    ManageAppsRow(AudioMixer &mixer, const KnownApp &app, QWidget *parent = nullptr);

    void setApp(const KnownApp &app);
    [[nodiscard]] const KnownApp &app() const { return m_app; }
    // Alternating background: odd rows are tinted.
    void setAlternate(bool alternate);
    // The row's context menu ("Forget This App"); the caller owns it.
    [[nodiscard]] QMenu *createContextMenu(QWidget *parent);
    [[nodiscard]] SwitchButton *showSwitch() const { return m_switch; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyApp(bool iconChanged);

    AudioMixer &m_mixer;
    KnownApp m_app;
    bool m_alternate = false;
    QLabel *m_icon = nullptr;
    ElidedLabel *m_name = nullptr;
    SwitchButton *m_switch = nullptr;
};

class ManageAppsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 470;
    static constexpr int kHeight = 520;

    explicit ManageAppsView(AudioMixer &mixer, QWidget *parent = nullptr);

    [[nodiscard]] ManageAppsRow *rowFor(const QString &id) const { return m_rows.value(id); }
    [[nodiscard]] QList<ManageAppsRow *> rowsInOrder() const;

    // Rereads the mixer's list and updates the rows (also runs on every published change of the mixer).
    void reload();

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    void applyColours();
    // The entry list is republished at every meter tick; only a new app or icon among its entries concerns
    // this list, and only then does it reload.
    void onEntriesChanged();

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
