#include "BrisvelApp.h"

#include "ActivityText.h"
#include "AudioMixer.h"
#include "BuildConfig.h"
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
    connect(m_panel, &MixerView::manageAppsRequested, this, [this] {
        m_panelWindow->hide();
        openManageApps();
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
        showTrayIcon();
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
        if (m_tray != nullptr) {
            // Another host may have come (a panel replaced by another): it gets the icon it can draw.
            followTrayHostProgram();
        }
        showTrayIcon();
    }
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
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            togglePanel();
        }
    });
    updateTrayLabel();
    followTrayHostProgram();
    m_tray->show();
    // An XEmbed tray reports the icon's place once it has embedded it; read its background then.
    auto readsLeft = std::make_shared<int>(kTrayColourReads);
    auto *reader = new QTimer(this);
    reader->setInterval(kTrayColourReadIntervalMs);
    connect(reader, &QTimer::timeout, this, [this, reader, readsLeft] {
        if (adaptTrayColourToBackground() || --*readsLeft <= 0) {
            reader->stop();
            reader->deleteLater();
        }
    });
    reader->start();
}

bool BrisvelApp::trayIconShown() const
{
    return m_tray != nullptr && m_tray->isVisible() && m_trayHost->isPresent();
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
    if (m_tray == nullptr) {
        return;
    }
    const bool audible = m_mixer.hasAudibleApps();
    const QString symbol = traySymbol(audible);
    m_tray->setIcon(m_trayWantsPicture ? TrayIconArt::outlinedIcon(audible)
                                       : TrayIconArt::icon(audible, m_trayColour));
    m_tray->setProperty("symbol", symbol);
    // The tray protocols read the tooltip as the item's accessible text.
    m_tray->setToolTip(trayAccessibleText(audible, m_mixer.audibleAppCount()));
}

bool BrisvelApp::adaptTrayColourToBackground()
{
    if (m_tray == nullptr) {
        return false;
    }
    const QColor background = TrayIconArt::backgroundAt(m_tray->geometry());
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
    if (m_panelWindow->isVisible()) {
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
    m_panelWindow->adjustSize();
    // On a layer-shell compositor the compositor places it, at the corner the tray was clicked in.
    if (LayerShellPanel::place(m_panelWindow, TrayActivationPoint::last())) {
        return;
    }
    const QSize size = m_panelWindow->size();
    // The tray's geometry when the desktop reports it (often empty with StatusNotifierItem), else the cursor.
    const QRect trayRect = m_tray != nullptr ? m_tray->geometry() : QRect();
    const QPoint anchor = trayRect.isValid() ? trayRect.center() : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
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
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setWindowIcon(QIcon(QStringLiteral(":/app/com.zelgrove.Brisvel.svg")));
        m_manageAppsWindow = view;
    }
    bringToFront(m_manageAppsWindow);
    return m_manageAppsWindow;
}

void BrisvelApp::bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
