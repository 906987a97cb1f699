// Brisvel's icon in an XEmbed system tray (tint2, stalonetray, xfce4-panel's systray), drawn by the app: a
// small window that the tray's manager docks, painted with the icon over the tray's own background, that
// reports clicks. Qt's tray icon is kept for StatusNotifierItem trays only: Qt settles once per process which
// kind of tray it talks to, and a tray of the other kind may come up later (one panel replaced by another).
//
// One icon is docked in one tray: when the tray's manager changes, the app makes a new icon. Qt's X11
// platform docks the window (it asks the manager that owns the tray selection when the window is made, and
// maps it once the tray has embedded it) for a window of the name Qt's own XEmbed icon has.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

class XEmbedTrayIcon : public QWidget {
    Q_OBJECT
public:
    // Made only on X11 with an XEmbed tray up; the window is docked when shown.
    explicit XEmbedTrayIcon(QWidget *parent = nullptr);

    void setIcon(const QIcon &icon);
    // Where the icon is on the screen (logical pixels); empty before the tray has embedded it.
    [[nodiscard]] QRect globalGeometry() const;

signals:
    // A left click (Trigger) or a double click (DoubleClick), as QSystemTrayIcon reports them.
    void activated(QSystemTrayIcon::ActivationReason reason);
    // A right click, at this place on the screen.
    void contextMenuRequested(const QPoint &globalPosition);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // Asks the tray's manager to dock the window, unless it has done so already.
    void requestDockUnlessEmbedded();

    QIcon m_icon;
    // The tray's background behind the icon where the tray's visual has no alpha channel, grabbed once.
    QPixmap m_background;
};
