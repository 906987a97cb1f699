// Client side of the control interface: the calls `brisvel ctl` makes, and the hand-over of a second start
// of the app to the running one.
#pragma once

#include "ControlInterface.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <optional>

class ControlClient {
public:
    explicit ControlClient(QDBusConnection connection);

    struct Result {
        bool ok = true;
        QString errorName; // D-Bus error name when !ok
        QString errorMessage;
    };

    // Whether a running Brisvel owns the service name.
    [[nodiscard]] bool isRunning() const;

    [[nodiscard]] std::optional<Control::AppInfoList> listApps(Result &result) const;
    [[nodiscard]] std::optional<Control::OutputInfoList> listOutputs(Result &result) const;
    [[nodiscard]] std::optional<Control::AppOutputMap> listAppOutputs(Result &result) const;
    Result setOutput(const QString &id, const QString &device) const;
    Result setVolume(const QString &id, double volume) const;
    Result setMuted(const QString &id, bool muted) const;
    // The volume actions (an empty id: the app in front): the new volume and the id it went to.
    struct VolumeAnswer {
        double volume = 0.0;
        QString id;
    };
    [[nodiscard]] std::optional<VolumeAnswer> volumeUp(const QString &id, double step, Result &result) const;
    [[nodiscard]] std::optional<VolumeAnswer> volumeDown(const QString &id, double step,
                                                         Result &result) const;
    [[nodiscard]] std::optional<VolumeAnswer> toggleMute(const QString &id, Result &result) const;
    Result setHidden(const QString &id, bool hidden) const;
    Result forget(const QString &id) const;
    Result refresh() const;
    // The lowering during calls: LowerDuringCalls, CallLoweringAmount, CallGoingOn, LoweredApps.
    [[nodiscard]] std::optional<QVariantMap> callLowering(Result &result) const;
    Result setLowerDuringCalls(bool enabled) const;
    Result setCallLoweringAmount(const QString &amount) const;
    // Whether volumes above 100 % are allowed; absent when the app cannot say (also an older one).
    [[nodiscard]] std::optional<bool> volumesAbove100(Result &result) const;
    Result setAllowVolumesAbove100(bool enabled) const;
    Result showPanel() const;
    Result openWindow() const;

private:
    Result call(const QString &method, const QVariantList &arguments) const;
    [[nodiscard]] std::optional<VolumeAnswer>
    volumeAction(const QString &method, const QVariantList &arguments, Result &result) const;
    // Calls a method without arguments and reads its one typed answer.
    template <typename T> std::optional<T> query(const QString &method, Result &result) const;

    QDBusConnection m_connection;
};
