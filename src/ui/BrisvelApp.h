// The application's top level: the tray icon that toggles the mixer panel as a popup next to it (its context
// menu is the panel's options menu), the standalone panel window of "--open-window", and the one Manage Apps
// window. Everything refers to the same mixer.
//
// The tray is followed for as long as the app runs (TrayHostWatcher): the icon is made when a tray is there,
// at the start or whenever one comes up later, and moves when a tray of the other kind replaces it. Without a
// tray the standalone window opens instead; a start at login first gives the tray a grace period, since the
// panel that hosts it may start alongside the app. Closing the window quits only while no tray shows the
// icon.
//
// The tray icon answers a left click (and a double click) by toggling the panel and a right click with the
// options menu. The mouse wheel and a middle click over it are left free on purpose: a volume applet turns
// the system volume with them, and a per-app mixer has no single volume they could act on.
#pragma once

#include "LaunchAtLoginControl.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

class AudioMixer;
class KeyboardShortcuts;
class KeyboardShortcutsView;
class ManageAppsView;
class MixerView;
class PanelPopup;
class QSystemTrayIcon;
class QTimer;
class TrayHostWatcher;
class XEmbedTrayIcon;

class BrisvelApp : public QObject {
    Q_OBJECT
public:
    static constexpr int kWindowWidth = 360;
    static constexpr int kWindowHeight = 560;

    // How long a start at login waits for a tray before it opens the window.
    static constexpr int kTrayGracePeriodMs = 10000;

    struct StartOptions {
        // Also open the standalone window.
        bool openWindow = false;
        // Started at login: wait for a tray for the grace period before opening the window.
        bool autostart = false;
        int trayGracePeriodMs = kTrayGracePeriodMs;
    };

    // Follows the trays of the session bus and the X11 screen.
    BrisvelApp(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, QObject *parent = nullptr);
    // Follows the trays trayHost reports; the app takes it over.
    BrisvelApp(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, TrayHostWatcher *trayHost,
               QObject *parent = nullptr);
    ~BrisvelApp() override;
    BrisvelApp(const BrisvelApp &) = delete;
    BrisvelApp &operator=(const BrisvelApp &) = delete;
    BrisvelApp(BrisvelApp &&) = delete;
    BrisvelApp &operator=(BrisvelApp &&) = delete;

    // Tray label: the icon's name and the text for assistive technologies.
    static QString traySymbol(bool hasAudibleApps);
    static QString trayAccessibleText(bool hasAudibleApps, int audibleAppCount);

    // How often, and how far apart, the colour behind an XEmbed tray icon is read after the icon shows (the
    // tray embeds it, and may move it, in its own time).
    static constexpr int kTrayColourReads = 5;
    static constexpr int kTrayColourReadIntervalMs = 1000;

    // Shows the tray icon when there is a tray. Without one, opens the standalone window; with autostart,
    // only once the grace period has passed without a tray.
    void start(const StartOptions &options);
    // Makes Qt's tray icon (once), which talks to StatusNotifierItem trays.
    void showTrayIcon();
    // Puts the icon into the tray that is up now: Qt's icon into a StatusNotifierItem tray (preferred where a
    // panel offers both), a new XEmbedTrayIcon into an XEmbed tray, and takes it out of one that went.
    void followTray();
    // Whether a tray shows the icon now.
    [[nodiscard]] bool trayIconShown() const;
    // Whether a start at login is still waiting for a tray.
    [[nodiscard]] bool waitingForTray() const;
    // Closing the standalone window quits the app when nothing else is left to reach it by.
    [[nodiscard]] bool closingWindowQuits() const { return !trayIconShown(); }

    // The standalone window: 360 × 560, "Brisvel", centred, in front. Opened once; raised when open.
    QWidget *openStandaloneWindow();
    // The Manage Apps window: opened once, raised and activated when already open.
    QWidget *openManageApps();
    // The shortcuts the "Keyboard Shortcuts…" window works with (set once, before it is first opened).
    void setKeyboardShortcuts(KeyboardShortcuts *shortcuts) { m_keyboardShortcuts = shortcuts; }
    // Opens the "Keyboard Shortcuts…" window (one instance, raised if open); with an app key, with a new row
    // for that app.
    KeyboardShortcutsView *openKeyboardShortcuts(const QString &appKey = {});
    // Shows the panel next to the tray icon, or hides it when it is showing.
    void togglePanel();
    // Shows the panel (a second start of the app asks for this); without a tray, the standalone window.
    void showPanel();

    [[nodiscard]] MixerView *panel() const { return m_panel; }
    // The window the tray opens the panel in.
    [[nodiscard]] PanelPopup *panelWindow() const { return m_panelWindow; }
    [[nodiscard]] QWidget *standaloneWindow() const { return m_standaloneWindow; }
    [[nodiscard]] QWidget *manageAppsWindow() const { return m_manageAppsWindow; }
    // Qt's icon for StatusNotifierItem trays; none until such a tray has been there.
    [[nodiscard]] QSystemTrayIcon *trayIcon() const { return m_tray; }
    // The icon docked in an XEmbed tray; none while no XEmbed tray is the one in use.
    [[nodiscard]] XEmbedTrayIcon *xembedTrayIcon() const;
    // Where the icon is on the screen, when the tray says (XEmbed does, StatusNotifierItem mostly not).
    [[nodiscard]] QRect trayIconGeometry() const;
    // The colour the tray icon is drawn in where the tray shows a picture.
    [[nodiscard]] QColor trayIconColour() const { return m_trayColour; }
    // Reads the background behind the tray icon (an XEmbed tray reports where the icon is; a
    // StatusNotifierItem host does not, and colours the named icon itself) and draws the icon in the colour
    // that contrasts with it. Returns whether a background was read.
    bool adaptTrayColourToBackground();

signals:
    // The standalone window closed while no tray showed the icon: nothing is left to reach the app by.
    void quitRequested();

private:
    void onTrayPresenceChanged(bool present);
    void showXEmbedIcon();
    void dropXEmbedIcon();
    // Reads the tray's background behind a new XEmbed icon a few times until it is known.
    void readTrayBackgroundSoon();
    void onStandaloneWindowClosed();
    void updateTrayLabel();
    // Asks which program hosts the tray: one that does not colour the named symbolic icon gets a picture.
    void followTrayHostProgram();
    void placePanel();
    static void bringToFront(QWidget *window);

    AudioMixer &m_mixer;
    LaunchAtLoginControl m_launchAtLogin;
    TrayHostWatcher *m_trayHost;
    QTimer *m_trayGrace;
    QSystemTrayIcon *m_tray = nullptr;
    QPointer<XEmbedTrayIcon> m_xembedIcon;
    // A StatusNotifierItem host was up at the last change (one that comes again gets the item anew).
    bool m_sniHostSeen = false;
    MixerView *m_panel = nullptr;
    PanelPopup *m_panelWindow = nullptr;
    QColor m_trayColour;
    bool m_trayWantsPicture = false;
    QPointer<QWidget> m_standaloneWindow;
    QPointer<QWidget> m_manageAppsWindow;
    QPointer<KeyboardShortcutsView> m_shortcutsWindow;
    KeyboardShortcuts *m_keyboardShortcuts = nullptr;
    QElapsedTimer m_sincePanelHidden;
};
