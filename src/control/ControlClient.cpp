/*
 * Turns each control command into one blocking D-Bus method call on the connection it was given.
 * Commands without an answer go through call, those with one typed answer through query, and the
 * volume actions, which answer with two values, through volumeAction. All three read success or
 * failure from the reply with resultOf, so callers get the bus's own error name and text. The
 * connection is the only state, and calls need no order among themselves.
 */
#include "ControlClient.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace {
// A running app answers at once; a hung one must not hang a keyboard shortcut.
constexpr int callTimeoutMs = 5000;

// The message type alone decides. A timeout or a lost connection also arrives as an error message
// made by Qt, so it needs no case of its own.
ControlClient::Result resultOf(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The name must pass through unchanged: a second start compares it in main to tell an
        // owner that has gone from one that has not exported its object yet.
        return {false, reply.errorName(), reply.errorMessage()};
    }
    return {};
}
} // namespace

ControlClient::ControlClient(QDBusConnection connection) : m_connection(std::move(connection))
{
    // Without the registration the replies of ListApps and ListOutputs could not be read into
    // their types.
    Control::registerTypes();
}

// Asks the bus daemon who owns the name, not the app, so an app that hangs still counts as
// running. Without a bus, or when the daemon's answer is invalid, the result is false.
bool ControlClient::isRunning() const
{
    if (!m_connection.isConnected() || m_connection.interface() == nullptr) {
        return false;
    }
    const QDBusReply<bool> reply = m_connection.interface()->isServiceRegistered(Control::serviceName);
    return reply.isValid() && reply.value();
}

ControlClient::Result ControlClient::call(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(Control::serviceName, Control::objectPath,
                                                          Control::interfaceName, method);
    message.setArguments(arguments);
    // Block runs no event loop while waiting, so the calling thread can stand still for the whole
    // timeout.
    return resultOf(m_connection.call(message, QDBus::Block, callTimeoutMs));
}

template <typename T> std::optional<T> ControlClient::query(const QString &method, Result &result) const
{
    const QDBusMessage message = QDBusMessage::createMethodCall(Control::serviceName, Control::objectPath,
                                                                Control::interfaceName, method);
    const QDBusMessage reply = m_connection.call(message, QDBus::Block, callTimeoutMs);
    result = resultOf(reply);
    if (!result.ok) {
        return std::nullopt;
    }
    // A reply can succeed and still carry another type than T. That case overwrites result, so an
    // empty return and !result.ok go together.
    const QDBusReply<T> typed(reply);
    if (!typed.isValid()) {
        result = {false, typed.error().name(), typed.error().message()};
        return std::nullopt;
    }
    return typed.value();
}

std::optional<Control::AppInfoList> ControlClient::listApps(Result &result) const
{
    return query<Control::AppInfoList>(QStringLiteral("ListApps"), result);
}

std::optional<Control::OutputInfoList> ControlClient::listOutputs(Result &result) const
{
    return query<Control::OutputInfoList>(QStringLiteral("ListOutputs"), result);
}

std::optional<Control::AppOutputMap> ControlClient::listAppOutputs(Result &result) const
{
    return query<Control::AppOutputMap>(QStringLiteral("ListAppOutputs"), result);
}

ControlClient::Result ControlClient::setOutput(const QString &id, const QString &device) const
{
    // A failure does not mean that nothing changed: for an unknown device the service's error text
    // says that the choice was stored.
    return call(QStringLiteral("SetOutput"), {id, device});
}

ControlClient::Result ControlClient::setVolume(const QString &id, double volume) const
{
    // The service clamps the volume to its ceiling, so ok does not prove that exactly this value
    // was set.
    return call(QStringLiteral("SetVolume"), {id, volume});
}

ControlClient::Result ControlClient::setMuted(const QString &id, bool muted) const
{
    return call(QStringLiteral("SetMuted"), {id, muted});
}

// QDBusReply<T> reads only the first value of a reply, but here the volume and the id it went to
// come as two arguments, so they are taken from the raw message.
std::optional<ControlClient::VolumeAnswer>
ControlClient::volumeAction(const QString &method, const QVariantList &arguments, Result &result) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(Control::serviceName, Control::objectPath,
                                                          Control::interfaceName, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_connection.call(message, QDBus::Block, callTimeoutMs);
    result = resultOf(reply);
    if (!result.ok) {
        return std::nullopt;
    }
    const QVariantList answer = reply.arguments();
    if (answer.size() != 2 || answer.at(0).metaType().id() != QMetaType::Double ||
        answer.at(1).metaType().id() != QMetaType::QString) {
        result = {false, QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"),
                  QStringLiteral("Brisvel answered %1 with an unexpected signature.").arg(method)};
        return std::nullopt;
    }
    return VolumeAnswer{answer.at(0).toDouble(), answer.at(1).toString()};
}

std::optional<ControlClient::VolumeAnswer> ControlClient::volumeUp(const QString &id, double step,
                                                                   Result &result) const
{
    return volumeAction(QStringLiteral("VolumeUp"), {id, step}, result);
}

std::optional<ControlClient::VolumeAnswer> ControlClient::volumeDown(const QString &id, double step,
                                                                     Result &result) const
{
    // The step stays positive, as for volumeUp: 0.05 lowers by 0.05. The service refuses a
    // negative one.
    return volumeAction(QStringLiteral("VolumeDown"), {id, step}, result);
}

std::optional<ControlClient::VolumeAnswer> ControlClient::toggleMute(const QString &id, Result &result) const
{
    return volumeAction(QStringLiteral("ToggleMute"), {id}, result);
}

ControlClient::Result ControlClient::setHidden(const QString &id, bool hidden) const
{
    return call(QStringLiteral("SetHidden"), {id, hidden});
}

ControlClient::Result ControlClient::forget(const QString &id) const
{
    return call(QStringLiteral("Forget"), {id});
}

ControlClient::Result ControlClient::refresh() const
{
    return call(QStringLiteral("Refresh"), {});
}

std::optional<QVariantMap> ControlClient::callLowering(Result &result) const
{
    return query<QVariantMap>(QStringLiteral("CallLowering"), result);
}

ControlClient::Result ControlClient::setLowerDuringCalls(bool enabled) const
{
    return call(QStringLiteral("SetLowerDuringCalls"), {enabled});
}

ControlClient::Result ControlClient::setCallLoweringAmount(const QString &amount) const
{
    // The service accepts "50", "80" or "mute" and answers InvalidArgs to other names.
    return call(QStringLiteral("SetCallLoweringAmount"), {amount});
}

std::optional<bool> ControlClient::volumesAbove100(Result &result) const
{
    return query<bool>(QStringLiteral("VolumesAbove100"), result);
}

ControlClient::Result ControlClient::setAllowVolumesAbove100(bool enabled) const
{
    return call(QStringLiteral("SetAllowVolumesAbove100"), {enabled});
}

ControlClient::Result ControlClient::showPanel() const
{
    return call(QStringLiteral("ShowPanel"), {});
}

ControlClient::Result ControlClient::openWindow() const
{
    return call(QStringLiteral("OpenWindow"), {});
}
