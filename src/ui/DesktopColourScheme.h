// The desktop's light or dark preference, where Qt does not follow it: without a platform theme (a GTK
// desktop with no Qt theme installed) Qt keeps its light palette under a dark desktop. The settings portal
// says what the desktop prefers (org.freedesktop.appearance color-scheme: 0 none, 1 dark, 2 light); when it
// prefers dark and Qt's palette is light, the application takes a dark palette, and goes back to Qt's own
// when the preference changes again. Read and followed asynchronously: the main thread never waits on it.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

class DesktopColourScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { none = 0, dark = 1, light = 2 };

    explicit DesktopColourScheme(QDBusConnection bus, QObject *parent = nullptr);

    // Asks the portal for the preference and listens for its changes.
    void start();

    [[nodiscard]] Preference preference() const { return m_preference; }
    // Whether the application runs with the dark palette because the desktop prefers dark.
    [[nodiscard]] bool followsDark() const { return m_followingDark; }

    // The preference a portal value stands for (a number, possibly wrapped in variants); none for anything
    // else.
    static Preference preferenceFrom(const QVariant &value);
    // The palette taken where the desktop prefers dark and Qt offers none.
    static QPalette darkPalette();

signals:
    void preferenceChanged();

private slots:
    // SettingChanged(group, key, value) of the portal.
    void onSettingChanged(const QDBusMessage &message);

private:
    void follow(Preference preference);

    QDBusConnection m_bus;
    Preference m_preference = Preference::none;
    bool m_followingDark = false;
    QPalette m_qtPalette;
};
