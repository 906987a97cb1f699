// The Manage Apps window: every application the mixer has listed, one ManageAppsRow each (icon, name,
// whether it runs, a show switch and a Forget button). It keeps no state: rows follow the mixer's
// manageable-apps list and are updated in place by id. The window can be resized, the list scrolls, and its
// first size is capped by the screen; Escape and Ctrl+W close it.
#pragma once

#include "KnownApp.h"
#include "ManageAppsRow.h"

#include <QHash>
#include <QList>
#include <QWidget>

class AudioMixer;
class QScrollArea;
class QScreen;
class QVBoxLayout;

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

signals:
    // A row's "Add shortcut…".
    void addShortcutRequested(const QString &appKey);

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
