#include "BrisvelApp.h"

#include "AudioMixer.h"
#include "ManageAppsView.h"
#include "MixerView.h"
#include "Palette.h"
#include "Symbols.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

namespace {

// A tray click that lands right after the popup closed itself (because the click was outside it) is the
// same gesture: it must close the panel, not open it again.
constexpr qint64 kReopenGuardMs = 300;

// Hides the panel popup's close to the time it happened, so the tray can tell a toggle from a reopen.
class HideWatcher : public QObject {
public:
    HideWatcher(QElapsedTimer &timer, QObject *parent) : QObject(parent), timer_(timer) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide) {
            timer_.restart();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer &timer_;
};

} // namespace

BrisvelApp::BrisvelApp(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, QObject *parent)
    : QObject(parent), mixer_(mixer), launchAtLogin_(std::move(launchAtLogin))
{
    // An accessory application: it lives in the tray and keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    panel_ = new MixerView(mixer_, launchAtLogin_);
    // A popup has no taskbar entry and closes when the user clicks elsewhere.
    panel_->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    panel_->installEventFilter(new HideWatcher(sincePanelHidden_, this));
    connect(panel_, &MixerView::manageAppsRequested, this, [this] {
        panel_->hide();
        openManageApps();
    });

    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(panel_->optionsMenu());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            togglePanel();
        }
    });
    connect(&mixer_, &AudioMixer::hasAudibleAppsChanged, this, &BrisvelApp::updateTrayLabel);
    connect(&mixer_, &AudioMixer::audibleAppCountChanged, this, &BrisvelApp::updateTrayLabel);
    updateTrayLabel();
}

BrisvelApp::~BrisvelApp()
{
    delete manageAppsWindow_.data();
    delete standaloneWindow_.data();
    delete panel_;
}

bool BrisvelApp::wantsOpenWindow(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--open-window"), Qt::CaseSensitive);
}

QString BrisvelApp::traySymbol(bool hasAudibleApps)
{
    return hasAudibleApps ? QStringLiteral("waveform.circle.fill") : QStringLiteral("speaker.wave.2");
}

QString BrisvelApp::trayAccessibleText(bool hasAudibleApps, int audibleAppCount)
{
    // One text for every count, 1 included.
    return hasAudibleApps ? QString::number(audibleAppCount) + tr(" apps making sound")
                          : QStringLiteral("Brisvel");
}

void BrisvelApp::start(bool openWindow)
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_->show();
    } else {
        // Nothing to click: the window is the application.
        quitWhenStandaloneCloses_ = true;
        openWindow = true;
    }
    if (openWindow) {
        openStandaloneWindow();
    }
}

void BrisvelApp::updateTrayLabel()
{
    const bool audible = mixer_.hasAudibleApps();
    const QString symbol = traySymbol(audible);
    // Drawn in the desktop's text colour, which is what panels are themed against.
    const QColor colour = Palette::primary(QApplication::palette());
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) {
        icon.addPixmap(Symbols::tinted(symbol, size, colour));
    }
    tray_->setIcon(icon);
    tray_->setProperty("symbol", symbol);
    // The tray protocols read the tooltip as the item's accessible text.
    tray_->setToolTip(trayAccessibleText(audible, mixer_.audibleAppCount()));
}

void BrisvelApp::togglePanel()
{
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    if (sincePanelHidden_.isValid() && sincePanelHidden_.elapsed() < kReopenGuardMs) {
        return;
    }
    placePanel();
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void BrisvelApp::showPanel()
{
    if (quitWhenStandaloneCloses_ || !tray_->isVisible()) {
        openStandaloneWindow();
        return;
    }
    placePanel();
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void BrisvelApp::placePanel()
{
    panel_->adjustSize();
    const QSize size = panel_->size();
    // The tray's geometry when the desktop reports it (often empty with StatusNotifierItem), else the cursor.
    const QRect trayRect = tray_->geometry();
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
    panel_->move(topLeft);
}

QWidget *BrisvelApp::openStandaloneWindow()
{
    if (standaloneWindow_) {
        bringToFront(standaloneWindow_);
        return standaloneWindow_;
    }
    auto *window = new QWidget;
    window->setObjectName(QStringLiteral("standaloneWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Brisvel"));
    window->setWindowIcon(QIcon(QStringLiteral(":/app/com.zelgrove.Brisvel.svg")));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Its own panel (with its own launch-at-login values) on the same mixer.
    auto *view = new MixerView(mixer_, launchAtLogin_, window);
    connect(view, &MixerView::manageAppsRequested, this, [this] { openManageApps(); });
    layout->addWidget(view, 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch(1);
    window->resize(kWindowWidth, kWindowHeight);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    if (quitWhenStandaloneCloses_) {
        connect(window, &QObject::destroyed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    standaloneWindow_ = window;
    bringToFront(window);
    return window;
}

QWidget *BrisvelApp::openManageApps()
{
    if (!manageAppsWindow_) {
        auto *view = new ManageAppsView(mixer_);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setWindowIcon(QIcon(QStringLiteral(":/app/com.zelgrove.Brisvel.svg")));
        manageAppsWindow_ = view;
    }
    bringToFront(manageAppsWindow_);
    return manageAppsWindow_;
}

void BrisvelApp::bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
