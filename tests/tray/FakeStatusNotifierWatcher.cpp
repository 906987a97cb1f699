/*
 * Plays the StatusNotifierItem watcher on a given bus connection: it exports itself, claims the
 * service name, then records and announces each item that registers. A clock started in appearOn
 * times the first registration. After disappear the recorded items and that time remain.
 */
#include "FakeStatusNotifierWatcher.h"

#include <QDBusMessage>

#include <utility>

namespace {
const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
}

bool FakeStatusNotifierWatcher::appearOn(QDBusConnection bus)
{
    m_bus = std::move(bus);
    if (!m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllContents)) {
        return false;
    }
    // Started before the name is claimed, since an item can register as soon as the name appears.
    m_sinceAppeared.start();
    return m_bus.registerService(kService);
}

void FakeStatusNotifierWatcher::disappear()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &serviceOrPath)
{
    // An item names its service, or only its path on the caller's connection.
    const QString item =
        serviceOrPath.startsWith(QLatin1Char('/')) ? message().service() + serviceOrPath : serviceOrPath;
    if (m_items.isEmpty()) {
        m_firstItemAfterMs = m_sinceAppeared.elapsed();
    }
    m_items << item;
    emit StatusNotifierItemRegistered(item);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString & /*service*/)
{
    emit StatusNotifierHostRegistered();
}
