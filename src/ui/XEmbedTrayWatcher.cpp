/*
 * Follows which window owns the tray selection of the X screen. The constructor finds the screen
 * and its atoms, listens on the root window and then reads the present owner. After that the
 * native event filter calls readOwner again when a matching message or window destruction arrives,
 * and readOwner alone updates the stored owner and emits the signal. With a null m_connection the
 * watcher stays inert: no filter is installed and no owner is known.
 */
#include "XEmbedTrayWatcher.h"

#include <QByteArray>
#include <QGuiApplication>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#endif

#include "XcbSupport.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

using Xcb::internAtom;
template <typename T> using Reply = Xcb::Reply<T>;

} // namespace

XEmbedTrayWatcher::XEmbedTrayWatcher(QObject *parent) : QObject(parent)
{
#if QT_CONFIG(xcb)
    auto *x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    m_connection = x11->connection();
    const int screenNumber = Xcb::displayScreenNumber();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // For ":0.1" this takes one step, to the second screen; rem reaches 0 when the server has
    // fewer screens than $DISPLAY names.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem <= 0) {
        m_connection = nullptr;
        return;
    }
    m_root = screens.data->root;
    m_selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    m_managerAtom = internAtom(m_connection, "MANAGER");
    // A tray's MANAGER message is sent to the root window for clients listening to its structure; added to
    // whatever this connection already listens to there.
    const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr));
    // Setting an event mask replaces this client's previous one, so without the old bits Qt would
    // lose the root window events it had asked for.
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0U) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Comes after listening has begun, so a tray starting in between is still noticed. Nothing can
    // be connected to the signal yet: the first state is to be had from hasTray().
    readOwner();
#endif
}

XEmbedTrayWatcher::~XEmbedTrayWatcher()
{
    if (m_connection != nullptr && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

void XEmbedTrayWatcher::readOwner()
{
    const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr));
    const std::uint32_t owner = reply ? reply->owner : static_cast<std::uint32_t>(XCB_WINDOW_NONE);
    if (owner != XCB_WINDOW_NONE) {
        // Its destruction is the tray's end.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, owner, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_flush(m_connection);
    // Another tray taking the selection over is a change too: the icon has to dock there.
    const bool changed = owner != m_owner;
    m_owner = owner;
    if (changed) {
        emit trayChanged(hasTray());
    }
}

bool XEmbedTrayWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr * /*result*/)
{
    if (m_connection == nullptr || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent with SendEvent, as the MANAGER message is; without masking it
    // the case below would not match.
    switch (event->response_type & ~0x80U) {
    case XCB_CLIENT_MESSAGE: {
        const auto *clientMessage = static_cast<const xcb_client_message_event_t *>(message);
        if (clientMessage->type == m_managerAtom && clientMessage->format == 32 &&
            clientMessage->data.data32[1] == m_selection) {
            readOwner();
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
        if (m_owner != 0 && destroyed->window == m_owner) {
            // Asks the server again instead of clearing m_owner, because a successor may already
            // hold the selection.
            readOwner();
        }
        break;
    }
    default:
        break;
    }
    // Qt's own tray code reads the same events.
    return false;
}
