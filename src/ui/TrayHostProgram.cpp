#include "TrayHostProgram.h"

#include <QDBusConnectionInterface>
#include <QFile>

namespace TrayHostProgram {

QString ofWatcher(const QDBusConnection &bus)
{
    QDBusConnectionInterface *daemon = bus.interface();
    if (daemon == nullptr) {
        return {};
    }
    const QDBusReply<uint> pid = daemon->servicePid(QStringLiteral("org.kde.StatusNotifierWatcher"));
    if (!pid.isValid() || pid.value() == 0) {
        return {};
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A name of at most 15 bytes, which the process chose itself: only compared, never shown.
    return QString::fromUtf8(comm.read(64)).trimmed();
}

bool recoloursSymbolicIcons(const QString &program)
{
    return program != QLatin1String("waybar");
}

} // namespace TrayHostProgram
