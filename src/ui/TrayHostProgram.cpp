/*
 * Asks the bus for the process behind the tray watcher's name, reads that process's program name
 * and hands it to done from the event loop, for a check of how the host treats symbolic icons.
 */
#include "TrayHostProgram.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>

namespace TrayHostProgram {

namespace {

QString programOf(uint pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (pid == 0 || !comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A name of at most 15 bytes that the process chose itself: only compared, never shown.
    return QString::fromUtf8(comm.read(64)).trimmed();
}

} // namespace

void askWatcher(const QDBusConnection &bus, QObject *context, std::function<void(const QString &)> done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher");
    // A child of context, to which the connection is bound too: if context goes first, done is
    // never called.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        done(reply.isValid() ? programOf(reply.value()) : QString());
    });
}

bool recoloursSymbolicIcons(const QString &program)
{
    // An unknown host, the empty name, counts as one that recolours.
    return program != QLatin1String("waybar");
}

} // namespace TrayHostProgram
