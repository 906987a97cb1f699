// Whether a StatusNotifierItem tray is up on the session bus: the org.kde.StatusNotifierWatcher service is
// there and a host (the panel that draws the items) has registered with it. Qt 6.4 decides once per process,
// at the first tray icon it makes, whether it hands icons over to such a tray, and it asks exactly this; an
// icon made before a host is up never reaches one. Follows the service and its host signals: no polling.
#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

class StatusNotifierHostWatcher : public QObject {
    Q_OBJECT
public:
    static inline const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

    // Reads the state once, blocking for at most a short while, then follows it.
    explicit StatusNotifierHostWatcher(QDBusConnection bus, QObject *parent = nullptr);

    [[nodiscard]] bool hasHost() const { return m_hasHost; }

private:
    // Asks the watcher whether a host is registered; the answer comes back later.
    void askWatcher();
    void setHasHost(bool hasHost);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    bool m_hasHost = false;

signals:
    void hostChanged(bool hasHost);

private slots:
    // A host registered with the watcher, or went away: the watcher's own signals.
    void onHostsChanged();
};
