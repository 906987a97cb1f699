/*
 * Puts the mixer on the session bus. Incoming slot calls are checked, passed on to the mixer and
 * answered with a value or a D-Bus error; in the other direction, the mixer's signals go out as
 * PropertiesChanged. The volume actions first settle which app they mean and then report the
 * change through the Actions callbacks. Nothing is announced until exportOn has succeeded, and the
 * destructor withdraws the object and the name again.
 */
#include "ControlService.h"

#include "AudioMixer.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <string_view>

// ControlClient calls the interface by the name built from the app identifier, so a class info
// that differs would leave those calls without a matching method. The build stops instead.
static_assert(std::string_view(BRISVEL_APP_ID ".Mixer1") == "com.zelgrove.Brisvel.Mixer1",
              "the D-Bus interface name in ControlService's class info follows the app identifier");

// QDBusConnection has no default constructor, so m_connection starts as a named connection that
// was never opened; exportOn puts the real one in its place. The mixer's signals are connected at
// once, but emitPropertyChanged drops them until then.
ControlService::ControlService(AudioMixer &mixer, Actions actions, QObject *parent)
    : QObject(parent), m_mixer(mixer), m_actions(std::move(actions)),
      m_connection(QStringLiteral("brisvel-control-unconnected"))
{
    Control::registerTypes();
    connect(&m_mixer, &AudioMixer::outputDeviceNameChanged, this,
            [this] { emitPropertyChanged(QStringLiteral("OutputDeviceName"), outputDeviceName()); });
    connect(&m_mixer, &AudioMixer::lastErrorChanged, this,
            [this] { emitPropertyChanged(QStringLiteral("LastError"), lastError()); });
    connect(&m_mixer, &AudioMixer::audibleAppCountChanged, this,
            [this] { emitPropertyChanged(QStringLiteral("AudibleAppCount"), audibleAppCount()); });
    // One mixer signal stands for both settings, so both are announced even if only one of them
    // changed.
    connect(&m_mixer, &AudioMixer::callLoweringChanged, this, [this] {
        emitPropertyChanged(QStringLiteral("LowerDuringCalls"), lowerDuringCalls());
        emitPropertyChanged(QStringLiteral("CallLoweringAmount"), callLoweringAmount());
    });
    connect(&m_mixer, &AudioMixer::callGoingOnChanged, this,
            [this] { emitPropertyChanged(QStringLiteral("CallGoingOn"), callGoingOn()); });
    connect(&m_mixer, &AudioMixer::allowVolumeBoostChanged, this,
            [this] { emitPropertyChanged(QStringLiteral("AllowVolumesAbove100"), allowVolumesAbove100()); });
    connect(&m_mixer, &AudioMixer::entriesChanged, this, &ControlService::announceLoweredApps);
    // The starting point for announceLoweredApps: the first entriesChanged then announces only a
    // real difference.
    m_announcedLowered = loweredApps();
}

ControlService::~ControlService()
{
    // Without a completed export there is nothing to withdraw, and m_connection is still the
    // placeholder, whose interface() is null.
    if (m_exported) {
        m_connection.unregisterObject(Control::objectPath);
        m_connection.interface()->unregisterService(Control::serviceName);
    }
}

ControlService::ExportResult ControlService::exportOn(QDBusConnection connection)
{
    // Claim the name first: if another instance holds it, nothing of ours is exported.
    if (const ExportResult claim = claimName(connection); claim != ExportResult::Exported) {
        return claim;
    }
    // Exporting all slots makes each public slot a bus method, so a new public slot also widens
    // the interface.
    if (!connection.registerObject(Control::objectPath, this,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        // Gives the name back, so that callers do not find an owner without an object behind it.
        connection.interface()->unregisterService(Control::serviceName);
        return ExportResult::BusUnavailable;
    }
    m_connection = connection;
    m_exported = true;
    return ExportResult::Exported;
}

// Static, so that main can claim the name before a mixer exists. exportOn claims it again on the
// same connection, which the bus also answers as registered.
ControlService::ExportResult ControlService::claimName(const QDBusConnection &connection)
{
    if (!connection.isConnected() || connection.interface() == nullptr) {
        return ExportResult::BusUnavailable;
    }
    // Without queueing, the bus decides at once, so a valid reply other than ServiceRegistered
    // means that someone else holds the name.
    const auto reply = connection.interface()->registerService(
        Control::serviceName, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        return ExportResult::BusUnavailable;
    }
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? ExportResult::Exported
                                                                        : ExportResult::NameTaken;
}

QString ControlService::outputDeviceName() const
{
    return m_mixer.outputDeviceName();
}

QString ControlService::lastError() const
{
    // A null string goes out as an empty one, both for the property and for its change signal.
    return m_mixer.lastError().isNull() ? QString(QLatin1String("")) : m_mixer.lastError();
}

int ControlService::audibleAppCount() const
{
    return m_mixer.audibleAppCount();
}

bool ControlService::lowerDuringCalls() const
{
    return m_mixer.lowerDuringCalls();
}

QString ControlService::callLoweringAmount() const
{
    return duckingAmountName(m_mixer.callLoweringAmount());
}

bool ControlService::callGoingOn() const
{
    return m_mixer.callGoingOn();
}

QStringList ControlService::loweredApps() const
{
    return m_mixer.loweredKeys();
}

bool ControlService::allowVolumesAbove100() const
{
    return m_mixer.allowVolumeBoost();
}

// The same value as the property, offered as a method because ControlClient's query calls methods
// of this interface only.
bool ControlService::VolumesAbove100() const
{
    return allowVolumesAbove100();
}

void ControlService::SetAllowVolumesAbove100(bool enabled)
{
    m_mixer.setAllowVolumeBoost(enabled);
}

void ControlService::announceLoweredApps()
{
    QStringList lowered = loweredApps();
    // entriesChanged also fires for other reasons than lowering. The lists are compared with their
    // order, so the same keys in another order count as a change.
    if (lowered == m_announcedLowered) {
        return;
    }
    m_announcedLowered = lowered;
    emitPropertyChanged(QStringLiteral("LoweredApps"), lowered);
}

// One map lets a client read all four values in a single call, under the names that the change
// signals use.
QVariantMap ControlService::CallLowering() const
{
    return {{QStringLiteral("LowerDuringCalls"), lowerDuringCalls()},
            {QStringLiteral("CallLoweringAmount"), callLoweringAmount()},
            {QStringLiteral("CallGoingOn"), callGoingOn()},
            {QStringLiteral("LoweredApps"), loweredApps()}};
}

void ControlService::SetLowerDuringCalls(bool enabled)
{
    m_mixer.setLowerDuringCalls(enabled);
}

void ControlService::SetCallLoweringAmount(const QString &amount)
{
    const auto named = duckingAmountNamed(amount);
    if (!named) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("The amount must be \"50\", \"80\" or \"mute\"."));
        // sendErrorReply only sends the reply and does not leave the method; without this return
        // an empty result would be used below.
        return;
    }
    m_mixer.setCallLoweringAmount(*named);
}

void ControlService::SetCallApp(const QString &id, bool isCallApp)
{
    m_mixer.setCallApp(isCallApp, id);
}

// Panel entries come first, in the mixer's order and with listed true; the other known apps
// follow, sorted by name. With A in the panel, names known for A and B, and volumes saved for B
// and C, the answer is A, then B and C by name.
Control::AppInfoList ControlService::ListApps()
{
    Control::AppInfoList apps;
    QSet<QString> seen;
    const auto &hidden = m_mixer.hiddenKeys();
    for (const auto &entry : m_mixer.entries()) {
        apps.push_back({entry.id, entry.name, entry.volume, entry.level, entry.isAudible,
                        hidden.contains(entry.id), true});
        seen.insert(entry.id);
    }

    // Known but not in the panel: hidden applications, and ones that are not running.
    Control::AppInfoList others;
    const auto addOther = [&](const QString &id, const QString &name) {
        if (seen.contains(id)) {
            return;
        }
        seen.insert(id);
        // An app outside the panel may still have a tap entry, which gives its live level. Without
        // one it is reported as silent.
        const auto tapEntry = m_mixer.tapEntry(id);
        const float level = tapEntry ? tapEntry->level : 0.0F;
        others.push_back({id, name, m_mixer.volumeFor(id), level, tapEntry ? tapEntry->isAudible : false,
                          hidden.contains(id), false});
    };
    // Known names go before saved volumes: addOther keeps the first name it gets for an id, and
    // the saved volumes may have only the id to show.
    const auto &known = m_mixer.knownAppNames();
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        addOther(it.key(), it.value());
    }
    for (const auto &id : m_mixer.savedVolumes().keys()) {
        const auto tapEntry = m_mixer.tapEntry(id);
        addOther(id, tapEntry ? tapEntry->name : id);
    }
    // Only the others are sorted; the panel's order stays as it is.
    std::stable_sort(others.begin(), others.end(), [this](const auto &a, const auto &b) {
        return m_mixer.compareNames(a.name, b.name) < 0;
    });
    apps.append(others);
    return apps;
}

Control::OutputInfoList ControlService::ListOutputs()
{
    Control::OutputInfoList outputs;
    for (const AudioOutput &output : m_mixer.outputs()) {
        // The names shift by one here: the mixer's uid becomes the name that SetOutput takes, and
        // its readable name becomes the description.
        outputs.push_back({output.uid, output.name, output.isDefault});
    }
    return outputs;
}

Control::AppOutputMap ControlService::ListAppOutputs()
{
    Control::AppOutputMap outputs;
    // ListApps supplies the ids, so hidden apps and ones that are not running are covered too.
    for (const Control::AppInfo &app : ListApps()) {
        outputs.insert(app.id, m_mixer.outputFor(app.id));
    }
    return outputs;
}

void ControlService::SetOutput(const QString &id, const QString &device)
{
    // The mixer takes the value first and the id last. Both are strings here, so swapping them
    // would still compile.
    if (!m_mixer.setOutput(device, id)) {
        sendErrorReply(Control::unknownOutputError,
                       QStringLiteral("No output device is named \"%1\"; the choice was stored and applies "
                                      "when that output appears.")
                           .arg(device));
    }
}

void ControlService::SetVolume(const QString &id, double volume)
{
    // std::clamp would let NaN through, since its comparisons with NaN are all false.
    if (!std::isfinite(volume)) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("The volume must be a finite number from 0 to 1."));
        return;
    }
    // Clamp while still a double: a huge finite double has no float value.
    m_mixer.setVolume(
        static_cast<float>(std::clamp(volume, 0.0, static_cast<double>(m_mixer.volumeCeiling()))), id);
}

void ControlService::SetMuted(const QString &id, bool muted)
{
    const auto entry = m_mixer.tapEntry(id);
    if (!entry) {
        sendErrorReply(Control::unknownAppError,
                       QStringLiteral("No running application has the id \"%1\".").arg(id));
        return;
    }
    // The mixer is only told to toggle, so a request for the state the app already has must do
    // nothing, or muting twice would unmute.
    if (entry->isMuted() != muted) {
        m_mixer.toggleMute(id);
    }
}

// An empty result means that the error reply has already been sent, so the caller must stop there.
QString ControlService::actionTarget(const QString &id)
{
    if (!id.isEmpty()) {
        return id;
    }
    // This text is used when there is no callback or when the callback leaves it alone; the
    // callback may put in a better reason.
    QString failure = QStringLiteral("Brisvel cannot tell which app is in front on this desktop.");
    const QString key = m_actions.appInFront ? m_actions.appInFront(failure) : QString();
    if (key.isEmpty()) {
        sendErrorReply(Control::noAppInFrontError, failure);
    }
    return key;
}

double ControlService::stepVolume(const QString &id, double step, int direction, QString &app)
{
    // The sign comes from direction alone: a negative step would make VolumeUp lower the volume.
    // The check comes before the target is looked up, so a bad step fails without asking for the
    // app in front.
    if (!(std::isfinite(step) && step > 0.0 && step <= 1.0)) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("The step must be a number above 0 and at most 1 (100 %)."));
        return 0.0;
    }
    app = actionTarget(id);
    if (app.isEmpty()) {
        // The error has gone out as the reply, so this 0.0 never reaches the client as a volume.
        return 0.0;
    }
    // VolumeDown with a step of 0.05 passes -0.05.
    const VolumeChange change = VolumeStep::step(m_mixer, app, static_cast<float>(step * direction));
    if (m_actions.volumeChanged) {
        m_actions.volumeChanged(change);
    }
    return change.volume;
}

// The return value and the app parameter become the two reply arguments, in the order in which the
// client's volumeAction reads them.
double ControlService::VolumeUp(const QString &id, double step, QString &app)
{
    return stepVolume(id, step, 1, app);
}

double ControlService::VolumeDown(const QString &id, double step, QString &app)
{
    return stepVolume(id, step, -1, app);
}

double ControlService::ToggleMute(const QString &id, QString &app)
{
    app = actionTarget(id);
    if (app.isEmpty()) {
        return 0.0;
    }
    const VolumeChange change = VolumeStep::toggleMute(m_mixer, app);
    if (m_actions.volumeChanged) {
        // Lets the app react to a change made over the bus; main passes it on to the keyboard
        // shortcuts.
        m_actions.volumeChanged(change);
    }
    return change.volume;
}

void ControlService::SetHidden(const QString &id, bool hidden)
{
    m_mixer.setHidden(hidden, id);
}

void ControlService::Forget(const QString &id)
{
    m_mixer.forget(id);
}

void ControlService::Refresh()
{
    m_mixer.refresh();
}

// Without a callback the call still succeeds and does nothing. A second start takes that success
// as its cue to exit with code 0.
void ControlService::ShowPanel() const
{
    if (m_actions.showPanel) {
        m_actions.showPanel();
    }
}

void ControlService::OpenWindow() const
{
    if (m_actions.openWindow) {
        m_actions.openWindow();
    }
}

// Qt does not send PropertiesChanged for exported properties by itself, so the signal is built by
// hand: the interface, the changed values and an empty list of invalidated names. Two audible apps
// go out as AudibleAppCount with the value 2.
void ControlService::emitPropertyChanged(const QString &name, const QVariant &value)
{
    if (!m_exported) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(Control::objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << Control::interfaceName << QVariantMap{{name, value}} << QStringList{};
    m_connection.send(signal);
}
