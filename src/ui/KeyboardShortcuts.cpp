#include "KeyboardShortcuts.h"

#include "AudioMixer.h"
#include "ShortcutGrabber.h"

KeyboardShortcuts::KeyboardShortcuts(AudioMixer &mixer, std::unique_ptr<AppInFront> appInFront,
                                     ShortcutGrabber *grabber, QObject *parent)
    : QObject(parent), m_mixer(mixer), m_appInFront(std::move(appInFront))
{
    connect(&m_mixer, &AudioMixer::shortcutsChanged, this, &KeyboardShortcuts::rebind);
    setGrabber(grabber);
}

KeyboardShortcuts::~KeyboardShortcuts()
{
    if (m_grabber) {
        m_grabber->release();
    }
}

void KeyboardShortcuts::setGrabber(ShortcutGrabber *grabber)
{
    if (m_grabber == grabber) {
        return;
    }
    if (m_grabber) {
        m_grabber->release();
        m_grabber->deleteLater();
    }
    m_grabber = grabber;
    if (m_grabber) {
        m_grabber->setParent(this);
        connect(m_grabber, &ShortcutGrabber::activated, this, qOverload<int>(&KeyboardShortcuts::perform));
        rebind();
    }
}

void KeyboardShortcuts::rebind()
{
    if (m_grabber) {
        m_grabber->bind(m_mixer.shortcuts());
    }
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
    const ShortcutBinding binding = bindings.at(index);
    perform(binding.appKey, binding.action, static_cast<float>(binding.stepPercent) / 100.0F);
}

void KeyboardShortcuts::perform(const QString &appKey, ShortcutAction action, float step)
{
    QString key = appKey;
    if (key.isEmpty()) {
        QString failure;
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
    const VolumeChange change =
        action == ShortcutAction::toggleMute
            ? VolumeStep::toggleMute(m_mixer, key)
            : VolumeStep::step(m_mixer, key, action == ShortcutAction::volumeUp ? step : -step);
    emit volumeChanged(change);
}
