// The window the tray opens the mixer panel in. It behaves as a popup: a click outside it, Escape, or the
// window losing activation closes it. It is not a Qt::Popup window, though: Qt leaves popups out of the
// application's accessibility tree, so a screen reader could not reach the panel. It is a frameless utility
// window (no taskbar entry, above other windows, in the tree; PanelWindowHints) that grabs the pointer while
// it is open, as popups do, so that a click anywhere else, the tray icon included, closes it (not the second
// click of a double click on the icon that opened it: a double click ends with the panel open). Where the
// pointer cannot be grabbed (Wayland, another grab active), another window taking the focus still closes it.
//
// The window draws a one-pixel border in the palette's mid colour around the panel, so its edge stays
// visible over a window of the same colour.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QWindow;

class PanelPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBorder = 1;

    // Shows content (the mixer panel) inside the border; the window takes it over.
    explicit PanelPopup(QWidget *content);

    [[nodiscard]] QWidget *content() const { return m_content; }

    // Whether the pointer grab is held (the platform may refuse it; the window then closes on deactivation).
    [[nodiscard]] bool holdsPointerGrab() const { return m_grabbing; }
    // Takes the pointer grab again, e.g. after a menu of the panel closed (a menu takes the grab over and
    // releases it when it closes).
    void grabPointerAgain();

    // Whether a click at this screen position now is the second click of a double click whose first one
    // opened the panel: within the double-click time and where the pointer was when it opened.
    [[nodiscard]] bool isSecondClickOfOpening(const QPoint &globalPosition) const;

signals:
    // The window was shown or hidden.
    void visibilityChanged(bool visible);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onFocusWindowChanged(QWindow *focus);
    void tryGrab(int attemptsLeft);

    QWidget *m_content;
    bool m_grabbing = false;
    QElapsedTimer m_sinceShown;
    QPoint m_pointerWhenShown;
};
