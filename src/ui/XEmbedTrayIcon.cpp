#include "XEmbedTrayIcon.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#endif

#include "XcbSupport.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The size trays ask for most often; a tray resizes the window to its own icon size.
constexpr int kIconSize = 22;
// Newer Qt versions ask the tray to dock the window when they make it; older ones leave it to their own tray
// icon. A window the tray has not taken in by then is asked for.
constexpr int kDockRequestAfterMs = 250;

using Xcb::internAtom;
template <typename T> using Reply = Xcb::Reply<T>;

xcb_connection_t *x11Connection()
{
    return Xcb::appConnection();
}

// Whether the tray asks for a visual with alpha (a compositing tray; _NET_SYSTEM_TRAY_VISUAL of 32 bits):
// the icon is then drawn on a transparent window; otherwise over the tray's background, which the window
// inherits from its parent.
bool trayVisualHasAlpha(xcb_connection_t *c)
{
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, internAtom(c, "_NET_SYSTEM_TRAY_S0")), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return false;
    }
    const Reply<xcb_get_property_reply_t> visual(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, owner->owner, internAtom(c, "_NET_SYSTEM_TRAY_VISUAL"),
                                                XCB_ATOM_VISUALID, 0, 1),
                               nullptr));
    if (!visual || visual->value_len != 1) {
        return false;
    }
    const auto id = *static_cast<const xcb_visualid_t *>(xcb_get_property_value(visual.get()));
    for (xcb_depth_iterator_t depths =
             xcb_screen_allowed_depths_iterator(xcb_setup_roots_iterator(xcb_get_setup(c)).data);
         depths.rem > 0; xcb_depth_next(&depths)) {
        for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == id) {
                return depths.data->depth == 32;
            }
        }
    }
    return false;
}

} // namespace

XEmbedTrayIcon::XEmbedTrayIcon(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)
{
    // The name by which Qt's X11 platform docks a window in the tray instead of mapping it.
    setObjectName(QStringLiteral("QSystemTrayIconSys"));
    setAttribute(Qt::WA_AlwaysShowToolTips, true);
    setAttribute(Qt::WA_QuitOnClose, false);
    setGeometry(QRect(0, 0, kIconSize, kIconSize));
    setMinimumSize(kIconSize, kIconSize);
    xcb_connection_t *c = x11Connection();
    const bool alpha = c != nullptr && trayVisualHasAlpha(c);
    setAttribute(Qt::WA_TranslucentBackground, alpha);
    createWinId();
    if (c != nullptr && !alpha) {
        const std::uint32_t parentRelative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
        xcb_change_window_attributes(c, static_cast<xcb_window_t>(winId()), XCB_CW_BACK_PIXMAP,
                                     &parentRelative);
        xcb_flush(c);
    }
    QTimer::singleShot(kDockRequestAfterMs, this, &XEmbedTrayIcon::requestDockUnlessEmbedded);
}

void XEmbedTrayIcon::requestDockUnlessEmbedded()
{
    xcb_connection_t *c = x11Connection();
    if (c == nullptr) {
        return;
    }
    const auto window = static_cast<xcb_window_t>(winId());
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree || tree->parent != tree->root) {
        return; // embedded
    }
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, internAtom(c, "_NET_SYSTEM_TRAY_S0")), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return;
    }
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = owner->owner;
    request.type = internAtom(c, "_NET_SYSTEM_TRAY_OPCODE");
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = 0; // SYSTEM_TRAY_REQUEST_DOCK
    request.data.data32[2] = window;
    xcb_send_event(c, 0, owner->owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&request));
    xcb_flush(c);
}

void XEmbedTrayIcon::setIcon(const QIcon &icon)
{
    m_icon = icon;
    update();
}

QRect XEmbedTrayIcon::globalGeometry() const
{
    xcb_connection_t *c = x11Connection();
    if (c == nullptr || !isVisible()) {
        return {};
    }
    const auto window = static_cast<xcb_window_t>(winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!place || !geometry) {
        return {};
    }
    // Native pixels to Qt's logical ones.
    const qreal ratio = devicePixelRatioF();
    return {qRound(place->dst_x / ratio), qRound(place->dst_y / ratio), qRound(geometry->width / ratio),
            qRound(geometry->height / ratio)};
}

void XEmbedTrayIcon::paintEvent(QPaintEvent * /*event*/)
{
    const QRect area = rect();
    QPainter painter(this);
    if (testAttribute(Qt::WA_TranslucentBackground)) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(area, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        // The window shows the tray's background until the first painting: grabbed then, drawn under the
        // icon since.
        if (m_background.isNull() && screen() != nullptr) {
            m_background = screen()->grabWindow(winId(), 0, 0, area.width(), area.height());
        }
        painter.drawPixmap(QPoint(0, 0), m_background);
    }
    m_icon.paint(&painter, area);
}

void XEmbedTrayIcon::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit activated(QSystemTrayIcon::Trigger);
    } else if (event->button() == Qt::RightButton) {
        emit contextMenuRequested(event->globalPosition().toPoint());
    }
    event->accept();
}

void XEmbedTrayIcon::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit activated(QSystemTrayIcon::DoubleClick);
    }
    event->accept();
}

void XEmbedTrayIcon::wheelEvent(QWheelEvent *event)
{
    // Nothing, on purpose (no single volume the wheel could turn).
    event->accept();
}
