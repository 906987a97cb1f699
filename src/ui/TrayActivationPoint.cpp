#include "TrayActivationPoint.h"

#include <QDBusMessage>
#include <QVariant>
#include <QtDBus/qtdbusglobal.h>

#include <atomic>
#include <cstdint>

QT_BEGIN_NAMESPACE
// QtDBus's spy hook: called on the main thread with every incoming method call, before it is delivered.
extern Q_DBUS_EXPORT void qDBusAddSpyHook(void (*hook)(const QDBusMessage &));
QT_END_NAMESPACE

namespace {

// x and y in one word, so a reader never sees half of an update (the hook runs on the main thread for calls
// from other processes, on the caller's thread for calls within the process).
std::atomic<std::uint64_t> g_last{0};
std::atomic<bool> g_recorded{false};
std::atomic<bool> g_installed{false};

std::uint64_t pack(QPoint point)
{
    return (std::uint64_t{static_cast<std::uint32_t>(point.x())} << 32U) |
           std::uint64_t{static_cast<std::uint32_t>(point.y())};
}

QPoint unpack(std::uint64_t packed)
{
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32U)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(packed))};
}

bool isActivation(const QDBusMessage &message)
{
    if (message.type() != QDBusMessage::MethodCallMessage ||
        message.interface() != QLatin1String("org.kde.StatusNotifierItem")) {
        return false;
    }
    const QString &member = message.member();
    return member == QLatin1String("Activate") || member == QLatin1String("SecondaryActivate") ||
           member == QLatin1String("ContextMenu");
}

} // namespace

void TrayActivationPoint::install()
{
    if (!g_installed.exchange(true)) {
        qDBusAddSpyHook(&TrayActivationPoint::observe);
    }
}

std::optional<QPoint> TrayActivationPoint::last()
{
    if (!g_recorded.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    return unpack(g_last.load(std::memory_order_acquire));
}

void TrayActivationPoint::observe(const QDBusMessage &message)
{
    if (!isActivation(message)) {
        return;
    }
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2 || arguments[0].metaType() != QMetaType::fromType<int>() ||
        arguments[1].metaType() != QMetaType::fromType<int>()) {
        return;
    }
    g_last.store(pack(QPoint(arguments[0].toInt(), arguments[1].toInt())), std::memory_order_release);
    g_recorded.store(true, std::memory_order_release);
}
