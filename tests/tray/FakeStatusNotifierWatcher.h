// A StatusNotifierItem watcher as a panel runs one (org.kde.StatusNotifierWatcher on /StatusNotifierWatcher),
// with one host registered, that records the items that register with it. Put on a private session bus by
// a test whenever the test wants "the tray came up".
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

class FakeStatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // Registers the object and then the service name on the bus; false when the bus refused either.
    bool appearOn(QDBusConnection bus);
    // Gives the service name up: the panel went away.
    void disappear();

    [[nodiscard]] static bool isHostRegistered() { return true; }
    [[nodiscard]] QStringList items() const { return m_items; }
    [[nodiscard]] static int protocolVersion() { return 0; }
    // Milliseconds from appearOn to the first item's registration; -1 before one registered.
    [[nodiscard]] qint64 firstItemAfterMs() const { return m_firstItemAfterMs; }

public slots:
    // NOLINTBEGIN(readability-identifier-naming): the names of the bus methods
    void RegisterStatusNotifierItem(const QString &serviceOrPath);
    void RegisterStatusNotifierHost(const QString &service);
    // NOLINTEND(readability-identifier-naming)

signals:
    // NOLINTBEGIN(readability-identifier-naming): the names of the bus signals
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierHostRegistered();
    // NOLINTEND(readability-identifier-naming)

private:
    QDBusConnection m_bus{QString()};
    QStringList m_items;
    QElapsedTimer m_sinceAppeared;
    qint64 m_firstItemAfterMs = -1;
};
