/*
 * Starts a dbus-daemon child in the constructor, takes the first line it prints as the bus
 * address, and opens connections to that address until the destructor stops the child.
 */
#include "PrivateBus.h"

#include <QStandardPaths>

PrivateBus::PrivateBus()
{
    QString program = qEnvironmentVariable("BRISVEL_DBUS_DAEMON");
    if (program.isEmpty()) {
        program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    }
    m_daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000)) {
        return;
    }
    // Each pass waits up to 5 s for more output, until a whole line has come.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}
