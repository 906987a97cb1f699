// The mixer panel: a header with the title, the live activity line and the options menu; the list of
// application rows (or an empty state); an error card while the mixer reports an error; and a footer with
// the privacy note and the maker link. It shows what the shared mixer publishes and keeps only the three
// launch-at-login display values of its own. Every time it is shown it refreshes the mixer.
#pragma once

#include "DuckingAmount.h"
#include "LaunchAtLoginControl.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <optional>

class AppVolumeRow;
class AudioMixer;
class Divider;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class MixerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kListMaximumHeight = 440;
    // The least the list shrinks to under a height limit: about one row.
    static constexpr int kListMinimumHeight = 64;

    MixerView(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, QWidget *parent = nullptr);

    // The header's activity line for a count of audible applications.
    static QString activitySummary(int audibleAppCount);
    // The launch-at-login item's label for a status of the login-item service.
    static QString launchAtLoginLabel(int loginItemStatus);
    // The options submenu's text for an amount: "Lower by 50%", "Lower by 80%", "Mute".
    static QString callLoweringText(DuckingAmount amount);

    // The options menu (also offered as the tray icon's context menu); brought up to date before it shows.
    [[nodiscard]] QMenu *optionsMenu() const { return m_optionsMenu; }
    void rebuildOptionsMenu();

    // The launch-at-login values the menu shows.
    [[nodiscard]] bool launchAtLogin() const { return m_launchAtLogin; }
    [[nodiscard]] const std::optional<QString> &launchAtLoginDetail() const { return m_launchAtLoginDetail; }
    [[nodiscard]] const std::optional<QString> &launchAtLoginError() const { return m_launchAtLoginError; }
    // Applies a change of the launch-at-login switch and shows what the service reports afterwards.
    void configureLaunchAtLogin(bool enabled);

    // The most the panel may be tall (the screen's room beside the tray); the list gives way and scrolls.
    // 0: no limit but the list's own cap.
    void setHeightLimit(int height);
    [[nodiscard]] int heightLimit() const { return m_heightLimit; }

    // The row shown for a group key, if it is listed.
    [[nodiscard]] AppVolumeRow *rowFor(const QString &id) const { return m_rows.value(id); }
    [[nodiscard]] QList<AppVolumeRow *> rowsInOrder() const;

signals:
    // The user chose "Manage Apps…".
    void manageAppsRequested();
    // The user chose "Keyboard Shortcuts…" (appKey empty) or a row's "Add shortcut…" (the row's app).
    void keyboardShortcutsRequested(const QString &appKey);
    // The options menu closed (it held the pointer grab while it was open).
    void optionsMenuClosed();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The "Lower other apps during calls" submenu: off, or one of the amounts. Built once; added to the
    // options menu with the current choice ticked at each rebuild.
    void buildCallLoweringMenu();
    void addCallLoweringMenu();
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildErrorCard();
    QWidget *buildFooter();
    void applyColours();

    void syncRows();
    // Children and the focus chain in the order the rows are shown.
    void orderAsShown();
    // Scrolls the list so that a control in it is seen.
    void revealInList(QWidget *control);
    void updateActivity();
    void updateErrorCard();
    void reloadLaunchAtLogin();
    // Opens the maker's page in the desktop's browser; says so under the footer when nothing can open it.
    void openMakerPage();
    void fitHeight();
    // The panel's height with the list at that height.
    int heightWithList(int listHeight);

    AudioMixer &m_mixer;
    LaunchAtLoginControl m_launchAtLoginControl;
    bool m_launchAtLogin = false;
    std::optional<QString> m_launchAtLoginDetail;
    std::optional<QString> m_launchAtLoginError;

    QVBoxLayout *m_root = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_activity = nullptr;
    QToolButton *m_optionsButton = nullptr;
    QMenu *m_optionsMenu = nullptr;
    QMenu *m_callLoweringMenu = nullptr;
    QAction *m_quitAction = nullptr;

    QScrollArea *m_list = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QHash<QString, AppVolumeRow *> m_rows;
    QList<QString> m_rowOrder;
    QList<Divider *> m_rowDividers;
    bool m_listLaidOut = false;
    int m_heightLimit = 0;
    QWidget *m_emptyState = nullptr;

    Divider *m_errorDivider = nullptr;
    QWidget *m_errorCard = nullptr;
    QLabel *m_errorMessage = nullptr;
    QPushButton *m_errorButton = nullptr;
    QLabel *m_makerLinkError = nullptr;

    QWidget *m_footer = nullptr;
};
