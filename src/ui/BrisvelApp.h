// The application's top level: the tray icon that toggles the mixer panel as a popup next to it (its context
// menu is the panel's options menu), the standalone panel window of "--open-window", and the one Manage Apps
// window. Everything refers to the same mixer. Without a system tray the standalone window opens instead,
// and closing it quits.
//
// The tray icon answers a left click (and a double click) by toggling the panel and a right click with the
// options menu. The mouse wheel and a middle click over it are left free on purpose: a volume applet turns
// the system volume with them, and a per-app mixer has no single volume they could act on.
#pragma once

#include "LaunchAtLoginControl.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class AudioMixer;
class ManageAppsView;
class MixerView;
class PanelPopup;
class QSystemTrayIcon;

class BrisvelApp : public QObject {
    Q_OBJECT
public:
    static constexpr int kWindowWidth = 360;
    static constexpr int kWindowHeight = 560;

    BrisvelApp(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, QObject *parent = nullptr);
    ~BrisvelApp() override;
    BrisvelApp(const BrisvelApp &) = delete;
    BrisvelApp &operator=(const BrisvelApp &) = delete;
    BrisvelApp(BrisvelApp &&) = delete;
    BrisvelApp &operator=(BrisvelApp &&) = delete;

    // Whole, case-sensitive match at any position (the executable path included).
    static bool wantsOpenWindow(const QStringList &arguments);

    // Tray label: the icon's name and the text for assistive technologies.
    static QString traySymbol(bool hasAudibleApps);
    static QString trayAccessibleText(bool hasAudibleApps, int audibleAppCount);

    // How often, and how far apart, the colour behind an XEmbed tray icon is read after the icon shows (the
    // tray embeds it, and may move it, in its own time).
    static constexpr int kTrayColourReads = 5;
    static constexpr int kTrayColourReadIntervalMs = 1000;

    // Shows the tray icon; when the desktop has no tray, opens the standalone window instead (closing it
    // then quits). openWindow: also open the standalone window.
    void start(bool openWindow);

    // The standalone window: 360 × 560, "Brisvel", centred, in front. Opened once; raised when open.
    QWidget *openStandaloneWindow();
    // The Manage Apps window: opened once, raised and activated when already open.
    QWidget *openManageApps();
    // Shows the panel next to the tray icon, or hides it when it is showing.
    void togglePanel();
    // Shows the panel (a second start of the app asks for this); without a tray, the standalone window.
    void showPanel();

    [[nodiscard]] MixerView *panel() const { return m_panel; }
    // The window the tray opens the panel in.
    [[nodiscard]] PanelPopup *panelWindow() const { return m_panelWindow; }
    [[nodiscard]] QWidget *standaloneWindow() const { return m_standaloneWindow; }
    [[nodiscard]] QWidget *manageAppsWindow() const { return m_manageAppsWindow; }
    [[nodiscard]] QSystemTrayIcon *trayIcon() const { return m_tray; }
    // The colour the tray icon is drawn in where the tray shows a picture.
    [[nodiscard]] QColor trayIconColour() const { return m_trayColour; }
    // Reads the background behind the tray icon (an XEmbed tray reports where the icon is; a
    // StatusNotifierItem host does not, and colours the named icon itself) and draws the icon in the colour
    // that contrasts with it. Returns whether a background was read.
    bool adaptTrayColourToBackground();

private:
    void updateTrayLabel();
    void placePanel();
    static void bringToFront(QWidget *window);

    AudioMixer &m_mixer;
    LaunchAtLoginControl m_launchAtLogin;
    QSystemTrayIcon *m_tray = nullptr;
    MixerView *m_panel = nullptr;
    PanelPopup *m_panelWindow = nullptr;
    QColor m_trayColour;
    QPointer<QWidget> m_standaloneWindow;
    QPointer<QWidget> m_manageAppsWindow;
    QElapsedTimer m_sincePanelHidden;
    bool m_quitWhenStandaloneCloses = false;
};
