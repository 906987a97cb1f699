// The keyboard shortcuts at work: the mixer's bindings handed to a grabber (again whenever they change),
// a pressed binding's action performed on its app or on the app in front, and every change told to the
// on-screen display. Where the desktop does not tell which app is in front, an action for it changes
// nothing and says so, once.
#pragma once

#include "AppInFront.h"
#include "ShortcutBinding.h"
#include "ShortcutGrabber.h"
#include "VolumeStep.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AudioMixer;

class KeyboardShortcuts : public QObject {
    Q_OBJECT

public:
    // Takes the grabber (may be null: no way to grab keys here; only `brisvel ctl` from the desktop's
    // own bindings).
    KeyboardShortcuts(AudioMixer &mixer, std::unique_ptr<AppInFront> appInFront, ShortcutGrabber *grabber,
                      QObject *parent = nullptr);
    ~KeyboardShortcuts() override;
    KeyboardShortcuts(const KeyboardShortcuts &) = delete;
    KeyboardShortcuts &operator=(const KeyboardShortcuts &) = delete;
    KeyboardShortcuts(KeyboardShortcuts &&) = delete;
    KeyboardShortcuts &operator=(KeyboardShortcuts &&) = delete;

    // The key of the app in front; empty, with the reason in failure, when it cannot be told.
    [[nodiscard]] QString appInFrontKey(QString &failure);
    [[nodiscard]] ShortcutGrabber *grabber() const { return m_grabber; }
    // Uses (and owns) another grabber from now on (the portal once it answered); the old one is released.
    void setGrabber(ShortcutGrabber *grabber);

    // Picks where the keys are grabbed, in this order: the GlobalShortcuts portal where the running portal
    // offers it, else the X server's root window on X11, else nowhere (the desktop's own bindings call
    // `brisvel ctl`). The portal's answer comes later; nothing is grabbed until then.
    void startGrabbing(const QDBusConnection &bus);

    // Performs the action of the binding with this index in the mixer's list.
    void perform(int index);
    // Performs an action on an app (empty: the app in front); step is a fraction for the volume actions.
    void perform(const QString &appKey, ShortcutAction action, float step);
    // "Volume up", "Volume down", "Mute or unmute".
    [[nodiscard]] static QString actionText(ShortcutAction action);
    // The app's name, or "App in front".
    [[nodiscard]] QString appText(const QString &appKey) const;
    // "Volume up: Firefox".
    [[nodiscard]] QString description(const ShortcutBinding &binding) const;

    // Tells the display of a change made elsewhere (the control interface).
    void tellChange(const VolumeChange &change) { emit volumeChanged(change); }

signals:
    // startGrabbing() found where the keys go (grabber() may still be null).
    void grabberChanged();
    void volumeChanged(const VolumeChange &change);
    // A sentence for the user about an action that changed nothing.
    void notice(const QString &text);

private:
    void rebind();

    AudioMixer &m_mixer;
    std::unique_ptr<AppInFront> m_appInFront;
    QPointer<ShortcutGrabber> m_grabber;
    bool m_toldNoAppInFront = false;
};
