#include "LayerShellPanel.h"

#include "PanelAnchoring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#ifndef BRISVEL_LAYER_SHELL
#define BRISVEL_LAYER_SHELL 0
#endif

#if BRISVEL_LAYER_SHELL
#include <LayerShellQt/window.h>
#include <QtWaylandClient/private/qwaylanddisplay_p.h>
#include <QtWaylandClient/private/qwaylandwindow_p.h>
#endif

namespace {

#if BRISVEL_LAYER_SHELL
Q_LOGGING_CATEGORY(lcPanel, "com.zelgrove.Brisvel.panel", QtInfoMsg)

// Asked of Qt's own registry (no round trip): without the global, LayerShellQt would leave the window an
// ordinary one after a warning.
bool compositorOffersLayerShell(QWindow *window)
{
    const auto *waylandWindow = dynamic_cast<QtWaylandClient::QWaylandWindow *>(window->handle());
    return waylandWindow != nullptr &&
           waylandWindow->display()->hasRegistryGlobal(QStringLiteral("zwlr_layer_shell_v1"));
}

constexpr const char *kCatcherName = "panelOutsideClicks";

// A transparent layer surface over the whole output (bars included), just under the panel: a click on it
// is a click outside the panel, and closes it, as the X11 panel's pointer grab does. A layer surface with
// keyboard focus on demand keeps the focus when the click lands on the desktop's background, so the focus
// alone cannot tell. The click is used up, as a popup's is; a click on the tray icon lands here too and
// closes the panel.
class OutsideClickCatcher : public QWidget {
public:
    // A window of its own (Qt::Tool) owned by the panel, gone with it.
    explicit OutsideClickCatcher(QWidget *panel)
        : QWidget(panel, Qt::Tool | Qt::FramelessWindowHint), m_panel(panel)
    {
        setObjectName(QLatin1String(kCatcherName));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        panel->installEventFilter(this);
        winId();
        auto *layer = LayerShellQt::Window::get(windowHandle());
        layer->setLayer(LayerShellQt::Window::LayerOverlay);
        layer->setScope(QStringLiteral("brisvel-panel-outside"));
        layer->setKeyboardInteractivity(LayerShellQt::Window::KeyboardInteractivityNone);
        layer->setExclusiveZone(-1); // over the bars too
        layer->setAnchors(LayerShellQt::Window::Anchors(LayerShellQt::Window::AnchorTop) |
                          LayerShellQt::Window::AnchorBottom | LayerShellQt::Window::AnchorLeft |
                          LayerShellQt::Window::AnchorRight);
    }

    // Shown on the panel's output before the panel, so that the panel is mapped above it.
    void coverScreen(QScreen *screen)
    {
        windowHandle()->setScreen(screen);
        setGeometry(screen->geometry());
        show();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        qCDebug(lcPanel) << "a click outside the panel at" << event->globalPosition().toPoint()
                         << "closes it";
        event->accept();
        m_panel->hide();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_panel && event->type() == QEvent::Hide) {
            hide();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget *m_panel;
};

// One per panel window.
OutsideClickCatcher *catcherFor(QWidget *panel)
{
    auto *catcher = panel->findChild<QWidget *>(QLatin1String(kCatcherName), Qt::FindDirectChildrenOnly);
    return catcher != nullptr ? static_cast<OutsideClickCatcher *>(catcher) : new OutsideClickCatcher(panel);
}

QScreen *screenOf(std::optional<QPoint> click)
{
    QScreen *screen = click ? QGuiApplication::screenAt(*click) : nullptr;
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}
#endif

} // namespace

bool LayerShellPanel::place([[maybe_unused]] QWidget *window, [[maybe_unused]] std::optional<QPoint> click)
{
#if BRISVEL_LAYER_SHELL
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return false;
    }
    window->winId(); // the platform window, which the layer surface is made for when it is shown
    QWindow *handle = window->windowHandle();
    QScreen *screen = screenOf(click);
    if (handle == nullptr || screen == nullptr || !compositorOffersLayerShell(handle)) {
        return false;
    }
    handle->setScreen(screen);
    auto *layer = LayerShellQt::Window::get(handle);
    layer->setLayer(LayerShellQt::Window::LayerOverlay);
    layer->setScope(QStringLiteral("brisvel-panel"));
    layer->setKeyboardInteractivity(LayerShellQt::Window::KeyboardInteractivityOnDemand);
    layer->setExclusiveZone(0); // kept out of the bars' zones, taking none of its own
    window->adjustSize();
    // Without a click (a second start asked for the panel): the top right corner, where most bars keep
    // their tray.
    const QPoint at = click.value_or(screen->geometry().topRight());
    const PanelAnchoring anchoring = PanelAnchoring::at(at, screen->geometry(), window->size());
    LayerShellQt::Window::Anchors anchors;
    anchors |= anchoring.top ? LayerShellQt::Window::AnchorTop : LayerShellQt::Window::AnchorBottom;
    anchors |= anchoring.left ? LayerShellQt::Window::AnchorLeft : LayerShellQt::Window::AnchorRight;
    layer->setAnchors(anchors);
    layer->setMargins(anchoring.margins);
    catcherFor(window)->coverScreen(screen);
    qCDebug(lcPanel) << "panel at" << at << "on" << screen->name() << "anchors" << anchors << "margins"
                     << anchoring.margins;
    return true;
#else
    return false;
#endif
}
