// The running app's control interface on the session bus (service and path in ControlInterface.h). Every
// method goes through the same AudioMixer command as the panel, so clamping, storage and taps behave alike.
// The session bus is per user: only the same user can reach it.
#pragma once

#include "ControlInterface.h"
#include "VolumeStep.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class AudioMixer;

class ControlService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.zelgrove.Brisvel.Mixer1")
    Q_PROPERTY(QString OutputDeviceName READ outputDeviceName)
    Q_PROPERTY(QString LastError READ lastError)
    Q_PROPERTY(int AudibleAppCount READ audibleAppCount)
    Q_PROPERTY(bool LowerDuringCalls READ lowerDuringCalls)
    Q_PROPERTY(QString CallLoweringAmount READ callLoweringAmount)
    Q_PROPERTY(bool CallGoingOn READ callGoingOn)
    Q_PROPERTY(QStringList LoweredApps READ loweredApps)
    Q_PROPERTY(bool AllowVolumesAbove100 READ allowVolumesAbove100)

public:
    // What the interface can ask of the user interface.
    struct Actions {
        std::function<void()> showPanel;
        std::function<void()> openWindow;
        // The key of the app in front; empty, with the reason in failure, when the desktop does not tell.
        // Unset: no app is ever in front.
        std::function<QString(QString &failure)> appInFront;
        // A volume action of the interface changed an application's volume (the on-screen display).
        std::function<void(const VolumeChange &)> volumeChanged;
    };

    ControlService(AudioMixer &mixer, Actions actions, QObject *parent = nullptr);
    // Withdraws the object and releases the name, so a later start can take it.
    ~ControlService() override;
    ControlService(const ControlService &) = delete;
    ControlService &operator=(const ControlService &) = delete;
    ControlService(ControlService &&) = delete;
    ControlService &operator=(ControlService &&) = delete;

    enum class ExportResult { Exported, NameTaken, BusUnavailable };
    // Claims the service name alone, before anything else of the app starts, so that of two starts racing
    // each other only one goes on to tap applications. Exported: the name is ours (also when it already was).
    static ExportResult claimName(const QDBusConnection &connection);
    // Claims the service name and exports the object. NameTaken: another instance already runs.
    ExportResult exportOn(QDBusConnection connection);

    [[nodiscard]] QString outputDeviceName() const;
    [[nodiscard]] QString lastError() const;
    [[nodiscard]] int audibleAppCount() const;
    [[nodiscard]] bool lowerDuringCalls() const;
    // "50", "80" or "mute".
    [[nodiscard]] QString callLoweringAmount() const;
    [[nodiscard]] bool callGoingOn() const;
    // The ids of the applications that play lowered now.
    [[nodiscard]] QStringList loweredApps() const;
    [[nodiscard]] bool allowVolumesAbove100() const;

public slots:
    // The slots are the bus interface's methods, so they carry its names, not the code's.
    // NOLINTBEGIN(readability-identifier-naming)
    // Every known or listed application: the panel's entries in their order, then the other known ones by
    // name.
    Control::AppInfoList ListApps();
    // The output devices: node name, description, whether it is the default output.
    Control::OutputInfoList ListOutputs();
    // The output of every application ListApps reports, by id: a node name, "" for the default output.
    Control::AppOutputMap ListAppOutputs();
    // Sends an application to the output with the node name (empty: the default output). A name no output
    // has now is stored all the same (it applies when that output appears) and answered with UnknownOutput.
    void SetOutput(const QString &id, const QString &device);
    // Volume 0…1 (0…4 while volumes above 100 % are allowed), clamped like the slider; a non-finite volume
    // is refused with InvalidArgs.
    void SetVolume(const QString &id, double volume);
    // Mutes or unmutes through the mute command; UnknownApp when the application has no tap entry.
    void SetMuted(const QString &id, bool muted);
    // The volume actions of keyboard shortcuts. An empty id is the app in front (NoAppInFront when the
    // desktop does not tell which it is); an application that does not play has its stored volume changed.
    // step is a fraction (0 < step <= 1); the answer is the new volume and the id it went to.
    double VolumeUp(const QString &id, double step, QString &app);
    double VolumeDown(const QString &id, double step, QString &app);
    // Mutes or unmutes (restoring the last audible volume).
    double ToggleMute(const QString &id, QString &app);
    void SetHidden(const QString &id, bool hidden);
    void Forget(const QString &id);
    void Refresh();
    // Lowering the other applications during calls: the four properties at once, for one round trip.
    QVariantMap CallLowering() const;
    void SetLowerDuringCalls(bool enabled);
    // "50", "80" or "mute" (also with a "%"); anything else is refused with InvalidArgs.
    void SetCallLoweringAmount(const QString &amount);
    // Treats the application as a call app, or no longer.
    void SetCallApp(const QString &id, bool isCallApp);
    // Volumes above 100 %: the preference, and switching it on or off.
    bool VolumesAbove100() const;
    void SetAllowVolumesAbove100(bool enabled);
    void ShowPanel() const;
    void OpenWindow() const;
    // NOLINTEND(readability-identifier-naming)

private:
    // The id an action goes to: id itself, or the app in front's for an empty id (empty, with the error
    // sent, when there is none).
    QString actionTarget(const QString &id);
    // direction: 1 up, -1 down.
    double stepVolume(const QString &id, double step, int direction, QString &app);
    void emitPropertyChanged(const QString &name, const QVariant &value);
    // Announces LoweredApps when the set changed since it was last announced.
    void announceLoweredApps();

    AudioMixer &m_mixer;
    Actions m_actions;
    QDBusConnection m_connection;
    bool m_exported = false;
    QStringList m_announcedLowered;
};
