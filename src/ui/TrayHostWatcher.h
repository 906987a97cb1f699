// Whether the desktop has a system tray for Brisvel's icon, for as long as the app runs: a StatusNotifierItem
// host on the session bus, or an XEmbed tray on the X11 screen. A tray may come up after the app (both
// started at login) and may go and come back (a panel restarting), or be replaced by a tray of the other
// kind (xfce4-panel by tint2); this reports each change.
#pragma once

#include <QDBusConnection>
#include <QObject>

class StatusNotifierHostWatcher;
class XEmbedTrayWatcher;

class TrayHostWatcher : public QObject {
    Q_OBJECT
public:
    // bus: where StatusNotifierItem trays live, the session bus.
    explicit TrayHostWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

    [[nodiscard]] bool isPresent() const { return m_present; }
    // Which kinds are up: a panel may offer both (xfce4-panel), or one replaces the other.
    [[nodiscard]] bool hasStatusNotifierHost() const;
    [[nodiscard]] bool hasXEmbedTray() const;
    // Which kind is up, for the log.
    [[nodiscard]] QString description() const;

signals:
    void presenceChanged(bool present);
    // Any change: a kind came up or went, or another XEmbed tray took over (after presenceChanged).
    void traysChanged();

private:
    void update();

    StatusNotifierHostWatcher *m_statusNotifier;
    XEmbedTrayWatcher *m_xembed;
    bool m_present = false;
};
