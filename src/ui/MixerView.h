// The mixer panel: a header with the title, the live activity line and the options menu; the list of
// application rows (or an empty state); an error card while the mixer reports an error; and a footer with
// the privacy note and the maker link. It shows what the shared mixer publishes and keeps only the three
// launch-at-login display values of its own. Every time it is shown it refreshes the mixer.
#pragma once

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

    MixerView(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, QWidget *parent = nullptr);

    // The header's activity line for a count of audible applications.
    static QString activitySummary(int audibleAppCount);
    // The launch-at-login item's label for a status of the login-item service.
    static QString launchAtLoginLabel(int loginItemStatus);

    // The options menu (also offered as the tray icon's context menu); brought up to date before it shows.
    [[nodiscard]] QMenu *optionsMenu() const { return optionsMenu_; }
    void rebuildOptionsMenu();

    // The launch-at-login values the menu shows.
    [[nodiscard]] bool launchAtLogin() const { return launchAtLogin_; }
    [[nodiscard]] const std::optional<QString> &launchAtLoginDetail() const { return launchAtLoginDetail_; }
    [[nodiscard]] const std::optional<QString> &launchAtLoginError() const { return launchAtLoginError_; }
    // Applies a change of the launch-at-login switch and shows what the service reports afterwards.
    void configureLaunchAtLogin(bool enabled);

    // The row shown for a group key, if it is listed.
    [[nodiscard]] AppVolumeRow *rowFor(const QString &id) const { return rows_.value(id); }
    [[nodiscard]] QList<AppVolumeRow *> rowsInOrder() const;

signals:
    // The user chose "Manage Apps…".
    void manageAppsRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildErrorCard();
    QWidget *buildFooter();
    void applyColours();

    void syncRows();
    void updateActivity();
    void updateErrorCard();
    void reloadLaunchAtLogin();
    // Opens the maker's page in the desktop's browser; says so under the footer when nothing can open it.
    void openMakerPage();
    void fitHeight();

    AudioMixer &mixer_;
    LaunchAtLoginControl launchAtLoginControl_;
    bool launchAtLogin_ = false;
    std::optional<QString> launchAtLoginDetail_;
    std::optional<QString> launchAtLoginError_;

    QVBoxLayout *root_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *activity_ = nullptr;
    QToolButton *optionsButton_ = nullptr;
    QMenu *optionsMenu_ = nullptr;
    QAction *quitAction_ = nullptr;

    QScrollArea *list_ = nullptr;
    QWidget *listContent_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    QHash<QString, AppVolumeRow *> rows_;
    QList<QString> rowOrder_;
    QList<Divider *> rowDividers_;
    bool listLaidOut_ = false;
    QWidget *emptyState_ = nullptr;

    Divider *errorDivider_ = nullptr;
    QWidget *errorCard_ = nullptr;
    QLabel *errorMessage_ = nullptr;
    QPushButton *errorButton_ = nullptr;
    QLabel *makerLinkError_ = nullptr;

    QWidget *footer_ = nullptr;
};
