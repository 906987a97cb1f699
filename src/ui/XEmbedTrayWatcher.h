// Whether an XEmbed system tray runs on the X11 screen: some window owns the _NET_SYSTEM_TRAY_S<screen>
// selection. A tray that starts announces itself with a MANAGER message to the root window; the owner's
// window being destroyed means it has gone; another tray taking the selection over (a panel
// replaced) is a new tray. Both arrive as X events through a native event filter: no
// polling. Elsewhere than on X11 there is never such a tray.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

struct xcb_connection_t;

class XEmbedTrayWatcher : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit XEmbedTrayWatcher(QObject *parent = nullptr);
    ~XEmbedTrayWatcher() override;
    XEmbedTrayWatcher(const XEmbedTrayWatcher &) = delete;
    XEmbedTrayWatcher &operator=(const XEmbedTrayWatcher &) = delete;
    XEmbedTrayWatcher(XEmbedTrayWatcher &&) = delete;
    XEmbedTrayWatcher &operator=(XEmbedTrayWatcher &&) = delete;

    [[nodiscard]] bool hasTray() const { return m_owner != 0; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // A tray came up or went, or another tray took the selection over.
    void trayChanged(bool hasTray);

private:
    // Reads the selection's owner and follows the destruction of its window.
    void readOwner();

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_selection = 0;
    std::uint32_t m_managerAtom = 0;
    std::uint32_t m_owner = 0;
};
