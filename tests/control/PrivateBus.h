// A session bus of the test's own: a dbus-daemon started for the test and stopped with it, so tests never
// touch the user's session bus or a running Brisvel.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    [[nodiscard]] bool isUp() const { return !m_address.isEmpty(); }
    [[nodiscard]] const QString &address() const { return m_address; }
    // A new connection to the bus under the given connection name.
    [[nodiscard]] QDBusConnection connect(const QString &name) const;

private:
    QProcess m_daemon;
    QString m_address;
};
