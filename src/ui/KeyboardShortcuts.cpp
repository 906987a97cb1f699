/*
 * Connects three parts: the mixer, which holds the bindings, a replaceable grabber, which reports
 * presses, and the lookup of the app in front. Bindings go to the grabber as a list, and a press
 * comes back as an index into that list. perform() turns the index into an app key and an action,
 * applies it through VolumeStep and announces the result by signal.
 */
#include "KeyboardShortcuts.h"

#include "AudioMixer.h"
#include "PortalShortcutGrabber.h"
#include "ShortcutGrabber.h"
#include "X11KeyGrabber.h"

Q_LOGGING_CATEGORY(lcShortcuts, "com.zelgrove.Brisvel.shortcuts")

KeyboardShortcuts::KeyboardShortcuts(AudioMixer &mixer, std::unique_ptr<AppInFront> appInFront,
                                     ShortcutGrabber *grabber, QObject *parent)
    : QObject(parent), m_mixer(mixer), m_appInFront(std::move(appInFront))
{
    connect(&m_mixer, &AudioMixer::shortcutsChanged, this, &KeyboardShortcuts::rebind);
    setGrabber(grabber);
}

KeyboardShortcuts::~KeyboardShortcuts()
{
    // The grabber is a child object, deleted only later by the QObject destructor, so its keys are
    // given back here first.
    if (m_grabber != nullptr) {
        m_grabber->release();
    }
}

void KeyboardShortcuts::startGrabbing(const QDBusConnection &bus)
{
    // The answer arrives in a callback. A version of 0 leads to the X11 attempt, and a null from
    // create() leaves the current grabber as it was; grabberChanged is emitted in all three cases
    // so that listeners can refresh.
    PortalShortcutGrabber::probe(bus, this, [this, bus](unsigned version) {
        if (version > 0) {
            qCInfo(lcShortcuts, "Keyboard shortcuts go through the desktop's GlobalShortcuts portal");
            setGrabber(new PortalShortcutGrabber(bus));
        } else if (auto *x11 = X11KeyGrabber::create()) {
            qCInfo(lcShortcuts, "Keyboard shortcuts are grabbed on the X11 root window");
            setGrabber(x11);
        } else {
            qCInfo(lcShortcuts, "No keyboard shortcuts here: bind the desktop's own keys to brisvel ctl");
        }
        emit grabberChanged();
    });
}

void KeyboardShortcuts::setGrabber(ShortcutGrabber *grabber)
{
    // Handing over the grabber already in use must not release and delete it.
    if (m_grabber == grabber) {
        return;
    }
    if (m_grabber != nullptr) {
        m_grabber->release();
        // Deletion is deferred, so the old grabber outlives a call that came from one of its own
        // signals.
        m_grabber->deleteLater();
    }
    m_grabber = grabber;
    if (m_grabber != nullptr) {
        m_grabber->setParent(this);
        connect(m_grabber, &ShortcutGrabber::activated, this, qOverload<int>(&KeyboardShortcuts::perform));
        // A new grabber knows no keys yet, so it gets the current list at once instead of waiting
        // for the next change.
        rebind();
    }
}

QString KeyboardShortcuts::actionText(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::volumeUp:
        return tr("Volume up");
    case ShortcutAction::volumeDown:
        return tr("Volume down");
    case ShortcutAction::toggleMute:
        break;
    }
    return tr("Mute or unmute");
}

QString KeyboardShortcuts::appText(const QString &appKey) const
{
    if (appKey.isEmpty()) {
        return tr("App in front");
    }
    // The name comes from the mixer's current entry if there is one, then from the stored names,
    // and as a last resort the key itself is shown.
    if (const auto entry = m_mixer.tapEntry(appKey)) {
        return entry->name;
    }
    return m_mixer.knownAppNames().value(appKey, appKey);
}

QString KeyboardShortcuts::description(const ShortcutBinding &binding) const
{
    return tr("%1: %2").arg(actionText(binding.action), appText(binding.appKey));
}

void KeyboardShortcuts::rebind()
{
    if (m_grabber == nullptr) {
        return;
    }
    // Descriptions are built in the order of the bindings, so both lists share the index that
    // activated later reports.
    QStringList descriptions;
    for (const ShortcutBinding &binding : m_mixer.shortcuts()) {
        descriptions << description(binding);
    }
    m_grabber->bind(m_mixer.shortcuts(), descriptions);
}

QString KeyboardShortcuts::appInFrontKey(QString &failure)
{
    const auto pid = m_appInFront ? m_appInFront->processId() : std::nullopt;
    if (!pid) {
        failure = m_appInFront ? m_appInFront->failure() : QString();
        return {};
    }
    return m_mixer.keyForProcess(*pid);
}

void KeyboardShortcuts::perform(int index)
{
    const ShortcutBindings &bindings = m_mixer.shortcuts();
    if (index < 0 || index >= bindings.size()) {
        return; // pressed while the list changed
    }
    // A copy, so the binding stays valid even if the action leads to a change of the mixer's list.
    const ShortcutBinding binding = bindings.at(index);
    // Whole percent becomes a fraction: a stepPercent of 5 is passed on as 0.05.
    perform(binding.appKey, binding.action, static_cast<float>(binding.stepPercent) / 100.0F);
}

void KeyboardShortcuts::perform(const QString &appKey, ShortcutAction action, float step)
{
    QString key = appKey;
    if (key.isEmpty()) {
        QString failure;
        // The app in front is looked up at each press, not when the keys are bound, so the same
        // binding follows the user from app to app.
        key = appInFrontKey(failure);
        if (key.isEmpty()) {
            // Said once: a user who keeps pressing learns nothing new from it.
            if (!m_toldNoAppInFront) {
                m_toldNoAppInFront = true;
                emit notice(failure);
            }
            return;
        }
    }
    // The direction lies in the sign: volumeDown with a step of 0.05 calls step() with -0.05.
    // Muting ignores the step.
    const VolumeChange change =
        action == ShortcutAction::toggleMute
            ? VolumeStep::toggleMute(m_mixer, key)
            : VolumeStep::step(m_mixer, key, action == ShortcutAction::volumeUp ? step : -step);
    emit volumeChanged(change);
}
