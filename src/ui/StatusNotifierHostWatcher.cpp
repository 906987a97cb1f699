/*
 * Keeps one flag, whether a tray host is registered, in step with the session bus. The constructor
 * subscribes first and then reads the state with a blocking call; later changes arrive as signals
 * that lead to an asynchronous query, except that losing the service clears the flag at once.
 * Those later results go through setHasHost(), which emits hostChanged() only when the value
 * flips.
 */
#include "StatusNotifierHostWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <utility>

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kHostRegisteredProperty = QStringLiteral("IsStatusNotifierHostRegistered");
// A watcher that does not answer must not hold up the start for long.
constexpr int kFirstAnswerTimeoutMs = 2000;

QDBusMessage hostRegisteredQuery()
{
    QDBusMessage message = QDBusMessage::createMethodCall(StatusNotifierHostWatcher::kWatcherService,
                                                          StatusNotifierHostWatcher::kWatcherPath,
                                                          kPropertiesInterface, QStringLiteral("Get"));
    message << StatusNotifierHostWatcher::kWatcherService << kHostRegisteredProperty;
    return message;
}

// An error, a timeout or an empty reply counts as no host. Properties.Get wraps its value in a
// D-Bus variant, which has to be unwrapped before the bool can be read.
bool hostRegisteredIn(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

StatusNotifierHostWatcher::StatusNotifierHostWatcher(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // Without a bus nothing is followed and hasHost() stays false.
    if (!m_bus.isConnected()) {
        return;
    }
    m_serviceWatcher = new QDBusServiceWatcher(
        kWatcherService, m_bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierHostWatcher::askWatcher);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { setHasHost(false); });
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        // Connected by name, so onHostsChanged() must remain a slot with that exact signature.
        m_bus.connect(kWatcherService, kWatcherPath, kWatcherService, QString::fromLatin1(signal), this,
                      SLOT(onHostsChanged()));
    }
    // Asking first avoids a blocking call to a service that is not there. The result is stored
    // without a signal, as nobody can be connected during construction.
    if (m_bus.interface()->isServiceRegistered(kWatcherService)) {
        m_hasHost = hostRegisteredIn(m_bus.call(hostRegisteredQuery(), QDBus::Block, kFirstAnswerTimeoutMs));
    }
}

void StatusNotifierHostWatcher::onHostsChanged()
{
    // Asks again rather than deducing the answer from the signal: when one host leaves, another
    // may still be registered.
    askWatcher();
}

void StatusNotifierHostWatcher::askWatcher()
{
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(hostRegisteredQuery()), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        setHasHost(hostRegisteredIn(call->reply()));
    });
}

void StatusNotifierHostWatcher::setHasHost(bool hasHost)
{
    if (hasHost != m_hasHost) {
        m_hasHost = hasHost;
        emit hostChanged(hasHost);
    }
}
