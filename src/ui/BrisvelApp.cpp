#include "BrisvelApp.h"

#include "ActivityText.h"
#include "AudioMixer.h"
#include "BuildConfig.h"
#include "KeyboardShortcutsView.h"
#include "LayerShellPanel.h"
#include "ManageAppsView.h"
#include "MixerView.h"
#include "Palette.h"
#include "PanelPopup.h"
#include "Translations.h"
#include "TrayActivationPoint.h"
#include "TrayHostProgram.h"
#include "TrayHostWatcher.h"
#include "TrayIconArt.h"
#include "XEmbedTrayIcon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QDBusConnection>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>

#include <memory>

Q_LOGGING_CATEGORY(lcTray, BRISVEL_APP_ID ".tray", QtInfoMsg)

namespace {

// A tray click that lands right after the popup closed itself (because the click was outside it) is the
// same gesture: it must close the panel, not open it again.
constexpr qint64 kReopenGuardMs = 300;

// Hides the panel popup's close to the time it happened, so the tray can tell a toggle from a reopen.
class HideWatcher : public QObject {
public:
    HideWatcher(QElapsedTimer &timer, QObject *parent) : QObject(parent), m_timer(timer) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide) {
            m_timer.restart();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer &m_timer;
};

} // namespace

BrisvelApp::BrisvelApp(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, QObject *parent)
    : BrisvelApp(mixer, std::move(launchAtLogin), new TrayHostWatcher(QDBusConnection::sessionBus()), parent)
{
}

BrisvelApp::BrisvelApp(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, TrayHostWatcher *trayHost,
                       QObject *parent)
    : QObject(parent), m_mixer(mixer), m_launchAtLogin(std::move(launchAtLogin)), m_trayHost(trayHost),
      m_trayGrace(new QTimer(this))
{
    m_trayHost->setParent(this);
    connect(m_trayHost, &TrayHostWatcher::presenceChanged, this, &BrisvelApp::onTrayPresenceChanged);
    connect(m_trayHost, &TrayHostWatcher::traysChanged, this, &BrisvelApp::followTray);
    m_trayGrace->setSingleShot(true);
    connect(m_trayGrace, &QTimer::timeout, this, [this] {
        qCInfo(lcTray) << "No system tray appeared in time; opening the window";
        openStandaloneWindow();
    });

    // An accessory application: it lives in the tray and keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    Translations::install();

    // Where the tray is clicked, for the panel at the bar on Wayland.
    TrayActivationPoint::install();
    m_panel = new MixerView(m_mixer, m_launchAtLogin);
    // No taskbar entry, closes when the user clicks elsewhere, and a screen reader can reach it.
    m_panelWindow = new PanelPopup(m_panel);
    m_panelWindow->installEventFilter(new HideWatcher(m_sincePanelHidden, this));
    // The tray's tooltip would cover the panel's header while the pointer rests on the icon.
    connect(m_panelWindow, &PanelPopup::visibilityChanged, this, &BrisvelApp::updateTrayLabel);
    connect(m_panel, &MixerView::manageAppsRequested, this, [this] {
        m_panelWindow->hide();
        openManageApps();
    });
    connect(m_panel, &MixerView::keyboardShortcutsRequested, this, [this](const QString &appKey) {
        m_panelWindow->hide();
        openKeyboardShortcuts(appKey);
    });
    // The options menu took the pointer grab over while it was open and released it on closing.
    connect(m_panel, &MixerView::optionsMenuClosed, m_panelWindow,
            [this] { QTimer::singleShot(0, m_panelWindow, &PanelPopup::grabPointerAgain); });
    // Drawn in the desktop's text colour until the tray's own background is known.
    m_trayColour = Palette::primary(QApplication::palette());

    connect(&m_mixer, &AudioMixer::hasAudibleAppsChanged, this, &BrisvelApp::updateTrayLabel);
    connect(&m_mixer, &AudioMixer::audibleAppCountChanged, this, &BrisvelApp::updateTrayLabel);
}

BrisvelApp::~BrisvelApp()
{
    delete m_xembedIcon.data();
    delete m_shortcutsWindow.data();
    delete m_manageAppsWindow.data();
    delete m_standaloneWindow.data();
    delete m_panelWindow; // and the panel in it
}

QString BrisvelApp::traySymbol(bool hasAudibleApps)
{
    return TrayIconArt::iconName(hasAudibleApps);
}

QString BrisvelApp::trayAccessibleText(bool hasAudibleApps, int audibleAppCount)
{
    // The panel header's wording and plural rule.
    return hasAudibleApps ? ActivityText::appsMakingSound(audibleAppCount) : QStringLiteral("Brisvel");
}

void BrisvelApp::start(const StartOptions &options)
{
    qCInfo(lcTray).noquote() << "Tray at the start:" << m_trayHost->description();
    if (m_trayHost->isPresent()) {
        followTray();
    } else if (options.autostart && !options.openWindow) {
        // The panel hosting the tray may be starting alongside the app: the window waits for it a while.
        m_trayGrace->start(options.trayGracePeriodMs);
        return;
    } else {
        // Nothing to click: the window is the application until a tray comes up.
        openStandaloneWindow();
        return;
    }
    if (options.openWindow) {
        openStandaloneWindow();
    }
}

void BrisvelApp::onTrayPresenceChanged(bool present)
{
    qCInfo(lcTray).noquote() << (present ? "A system tray came up:" : "The system tray went away; now")
                             << m_trayHost->description();
    if (present) {
        m_trayGrace->stop();
    }
}

void BrisvelApp::followTray()
{
    if (m_trayHost->hasStatusNotifierHost()) {
        // Qt's icon, which talks StatusNotifierItem once made while a host is up. Shown afresh for a host
        // that came up again, so that the item registers with the new watcher.
        dropXEmbedIcon();
        if (m_tray != nullptr && !m_sniHostSeen) {
            m_tray->hide();
        }
        m_sniHostSeen = true;
        showTrayIcon();
        m_tray->show();
        return;
    }
    m_sniHostSeen = false;
    if (m_tray != nullptr) {
        m_tray->hide();
    }
    dropXEmbedIcon();
    if (m_trayHost->hasXEmbedTray()) {
        showXEmbedIcon();
    }
}

void BrisvelApp::dropXEmbedIcon()
{
    // Deleted, not hidden: a tray lets go of an icon whose window is destroyed.
    delete m_xembedIcon.data();
}

void BrisvelApp::showXEmbedIcon()
{
    auto *icon = new XEmbedTrayIcon;
    m_xembedIcon = icon;
    connect(icon, &XEmbedTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            togglePanel();
        }
    });
    connect(icon, &XEmbedTrayIcon::contextMenuRequested, this,
            [this](const QPoint &at) { m_panel->optionsMenu()->popup(at); });
    updateTrayLabel();
    icon->show();
    readTrayBackgroundSoon();
}

void BrisvelApp::readTrayBackgroundSoon()
{
    // The tray embeds the icon, and may move it, in its own time.
    auto readsLeft = std::make_shared<int>(kTrayColourReads);
    auto *reader = new QTimer(m_xembedIcon);
    reader->setInterval(kTrayColourReadIntervalMs);
    connect(reader, &QTimer::timeout, this, [this, reader, readsLeft] {
        if (adaptTrayColourToBackground() || --*readsLeft <= 0) {
            reader->stop();
            reader->deleteLater();
        }
    });
    reader->start();
}

void BrisvelApp::showTrayIcon()
{
    if (m_tray != nullptr) {
        return;
    }
    // Made only now: Qt settles at the first tray icon of the process which kind of tray it talks to.
    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_panel->optionsMenu());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click ends with the panel open: its first click opened it, the second (reported as a
        // click of its own by some trays, as a double click by others) leaves it open.
        if (reason == QSystemTrayIcon::DoubleClick) {
            if (!m_panelWindow->isVisible()) {
                showPanel();
            }
        } else if (reason == QSystemTrayIcon::Trigger) {
            if (!m_panelWindow->isSecondClickOfOpening(QCursor::pos())) {
                togglePanel();
            }
        }
    });
    updateTrayLabel();
    followTrayHostProgram();
}

bool BrisvelApp::trayIconShown() const
{
    const bool statusNotifierItem =
        m_tray != nullptr && m_tray->isVisible() && m_trayHost->hasStatusNotifierHost();
    const bool xembed = !m_xembedIcon.isNull() && m_trayHost->hasXEmbedTray();
    return statusNotifierItem || xembed;
}

XEmbedTrayIcon *BrisvelApp::xembedTrayIcon() const
{
    return m_xembedIcon.data();
}

QRect BrisvelApp::trayIconGeometry() const
{
    if (!m_xembedIcon.isNull()) {
        return m_xembedIcon->globalGeometry();
    }
    return m_tray != nullptr && m_tray->isVisible() ? m_tray->geometry() : QRect();
}

bool BrisvelApp::waitingForTray() const
{
    return m_trayGrace->isActive();
}

void BrisvelApp::onStandaloneWindowClosed()
{
    if (closingWindowQuits()) {
        emit quitRequested();
    }
}

void BrisvelApp::followTrayHostProgram()
{
    TrayHostProgram::askWatcher(
        QDBusConnection::sessionBus(), this, [this](const QString &program) {
            const bool wantsPicture = !TrayHostProgram::recoloursSymbolicIcons(program);
            if (wantsPicture == m_trayWantsPicture) {
                return;
            }
            m_trayWantsPicture = wantsPicture;
            if (wantsPicture) {
                qCInfo(lcTray).noquote()
                    << "The tray's host does not colour symbolic icons; handing it a picture";
            }
            updateTrayLabel();
        });
}

void BrisvelApp::updateTrayLabel()
{
    const bool audible = m_mixer.hasAudibleApps();
    const QIcon icon = TrayIconArt::icon(audible, m_trayColour);
    // The tray protocols read the tooltip as the item's accessible text. None while the panel is open: it
    // would cover the panel's header (the panel says the same), and a tooltip shown goes at once.
    const QString text = trayAccessibleText(audible, m_mixer.audibleAppCount());
    const bool panelOpen = m_panelWindow->isVisible();
    if (panelOpen) {
        QToolTip::hideText();
    }
    const QString toolTip = panelOpen ? QString() : text;
    if (!m_xembedIcon.isNull()) {
        m_xembedIcon->setIcon(icon);
        m_xembedIcon->setToolTip(toolTip);
        m_xembedIcon->setAccessibleName(text);
    }
    if (m_tray == nullptr) {
        return;
    }
    m_tray->setIcon(m_trayWantsPicture ? TrayIconArt::outlinedIcon(audible) : icon);
    m_tray->setProperty("symbol", traySymbol(audible));
    m_tray->setToolTip(toolTip);
}

bool BrisvelApp::adaptTrayColourToBackground()
{
    const QColor background = TrayIconArt::backgroundAt(trayIconGeometry());
    if (!background.isValid()) {
        return false;
    }
    const QColor colour = TrayIconArt::contrastingColour(background);
    if (colour != m_trayColour) {
        m_trayColour = colour;
        updateTrayLabel();
    }
    return true;
}

void BrisvelApp::togglePanel()
{
    // A panel the window manager minimised is not showing, whatever Qt's visibility says.
    if (m_panelWindow->isVisible() && !m_panelWindow->isMinimized()) {
        m_panelWindow->hide();
        return;
    }
    if (m_sincePanelHidden.isValid() && m_sincePanelHidden.elapsed() < kReopenGuardMs) {
        return;
    }
    placePanel();
    bringToFront(m_panelWindow);
}

void BrisvelApp::showPanel()
{
    if (!trayIconShown()) {
        openStandaloneWindow();
        return;
    }
    placePanel();
    bringToFront(m_panelWindow);
}

void BrisvelApp::placePanel()
{
    // The tray's geometry when the desktop reports it (often empty with StatusNotifierItem), else the cursor.
    const QRect trayRect = trayIconGeometry();
    const QPoint anchor = trayRect.isValid() ? trayRect.center() : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    // The panel fits the screen's room beside the panels (the work area): its list gives way and scrolls.
    // One pixel less: at a fractional scale the logical work area is rounded, up as often as down.
    if (screen != nullptr) {
        m_panel->setHeightLimit(screen->availableGeometry().height() - 2 * PanelPopup::kBorder - 1);
    }
    m_panelWindow->adjustSize();
    // On a layer-shell compositor the compositor places it, at the corner the tray was clicked in.
    if (LayerShellPanel::place(m_panelWindow, TrayActivationPoint::last())) {
        return;
    }
    const QSize size = m_panelWindow->size();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    QPoint topLeft(anchor.x() - size.width() / 2, anchor.y() + 8);
    if (topLeft.y() + size.height() > area.bottom()) {
        // A tray at the bottom of the screen: open upwards.
        topLeft.setY(anchor.y() - 8 - size.height());
    }
    topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() - size.width())));
    topLeft.setY(qBound(area.top(), topLeft.y(), qMax(area.top(), area.bottom() - size.height())));
    m_panelWindow->move(topLeft);
}

QWidget *BrisvelApp::openStandaloneWindow()
{
    // Asked for during a login start's wait (a second start): the window is open, nothing left to wait for.
    m_trayGrace->stop();
    if (!m_standaloneWindow.isNull()) {
        bringToFront(m_standaloneWindow);
        return m_standaloneWindow;
    }
    auto *window = new QWidget;
    window->setObjectName(QStringLiteral("standaloneWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Brisvel"));
    window->setWindowIcon(QIcon(QStringLiteral(":/app/com.zelgrove.Brisvel.svg")));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Its own panel (with its own launch-at-login values) on the same mixer.
    auto *view = new MixerView(m_mixer, m_launchAtLogin, window);
    connect(view, &MixerView::manageAppsRequested, this, [this] { openManageApps(); });
    connect(view, &MixerView::keyboardShortcutsRequested, this,
            [this](const QString &appKey) { openKeyboardShortcuts(appKey); });
    layout->addWidget(view, 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch(1);
    // A fixed size, minimum and maximum alike: tiling window managers (i3, sway) float such a window
    // instead of stretching it over a tile.
    window->setFixedSize(kWindowWidth, kWindowHeight);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    // Whether closing it quits is decided when it closes: a tray may have come up meanwhile.
    connect(window, &QObject::destroyed, this, &BrisvelApp::onStandaloneWindowClosed, Qt::QueuedConnection);
    m_standaloneWindow = window;
    bringToFront(window);
    return window;
}

QWidget *BrisvelApp::openManageApps()
{
    if (m_manageAppsWindow.isNull()) {
        auto *view = new ManageAppsView(m_mixer);
        connect(view, &ManageAppsView::addShortcutRequested, this,
                [this](const QString &appKey) { openKeyboardShortcuts(appKey); });
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setWindowIcon(QIcon(QStringLiteral(":/app/com.zelgrove.Brisvel.svg")));
        m_manageAppsWindow = view;
    }
    bringToFront(m_manageAppsWindow);
    return m_manageAppsWindow;
}

KeyboardShortcutsView *BrisvelApp::openKeyboardShortcuts(const QString &appKey)
{
    if (m_shortcutsWindow.isNull()) {
        m_shortcutsWindow = new KeyboardShortcutsView(m_mixer, m_keyboardShortcuts);
        m_shortcutsWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_shortcutsWindow->setWindowIcon(QIcon(QStringLiteral(":/app/com.zelgrove.Brisvel.svg")));
    }
    bringToFront(m_shortcutsWindow);
    if (!appKey.isEmpty()) {
        m_shortcutsWindow->addRow(appKey);
    }
    return m_shortcutsWindow;
}

void BrisvelApp::bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
