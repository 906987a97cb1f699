#include "PanelPopup.h"

#include "PanelWindowHints.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace {

// A freshly shown window may not be mapped yet, and the X server refuses a grab on an unmapped window:
// the grab is tried again a few times, a short while apart.
constexpr int kGrabAttempts = 10;
constexpr int kGrabRetryMs = 30;

// Wayland has no pointer grab for a window that is not a popup (Qt warns at every attempt); there the
// compositor's focus change is what closes the panel on a click outside.
bool platformGrabsPointer()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

PanelPopup::PanelPopup(QWidget *content) : QWidget(nullptr), m_content(content)
{
    setObjectName(QStringLiteral("panelPopup"));
    // A window rather than a tool window: Qt makes a tool window transient for a hidden window of its own.
    // What it is for the window manager is written at each showing (PanelWindowHints).
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(content->windowTitle());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &PanelPopup::onFocusWindowChanged);
}

void PanelPopup::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Mid), kBorder));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0));
}

void PanelPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelPopup::mousePressEvent(QMouseEvent *event)
{
    // While the pointer is grabbed, a press anywhere on the screen arrives here; one outside closes the
    // panel, as a click outside a popup does.
    if (!rect().contains(event->position().toPoint())) {
        event->accept();
        if (!isSecondClickOfOpening(event->globalPosition().toPoint())) {
            hide();
        }
        return;
    }
    QWidget::mousePressEvent(event);
}

void PanelPopup::showEvent(QShowEvent *event)
{
    // Before Qt maps the window (the show event comes first); a window shown again from minimised is
    // mapped already.
    if (!event->spontaneous()) {
        PanelWindowHints::applyBeforeMapping(this);
    }
    QWidget::showEvent(event);
    m_sinceShown.start();
    m_pointerWhenShown = QCursor::pos();
    tryGrab(kGrabAttempts);
    emit visibilityChanged(true);
}

bool PanelPopup::isSecondClickOfOpening(const QPoint &globalPosition) const
{
    return isVisible() && m_sinceShown.isValid() &&
           m_sinceShown.elapsed() < QApplication::doubleClickInterval() &&
           (globalPosition - m_pointerWhenShown).manhattanLength() <= QApplication::startDragDistance();
}

void PanelPopup::hideEvent(QHideEvent *event)
{
    if (m_grabbing && windowHandle() != nullptr) {
        windowHandle()->setMouseGrabEnabled(false);
    }
    m_grabbing = false;
    QWidget::hideEvent(event);
    emit visibilityChanged(false);
}

void PanelPopup::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A window manager that minimised the panel (a window list, a keyboard shortcut) closed it. The state
    // is dropped first (Qt maps the window again for that) and the window then withdrawn, so that the next
    // showing maps it as it is, not minimised, and Qt's idea of it matches the screen's.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) != 0) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    }
}

void PanelPopup::onFocusWindowChanged(QWindow *focus)
{
    // Another window took the focus (a click on it, a window manager's switch, another application: no
    // focus window of ours at all): the panel goes, as a popup would. The panel's own menus and tooltips
    // do not count.
    if (!isVisible() || focus == windowHandle()) {
        return;
    }
    if (focus != nullptr && (focus->type() == Qt::Popup || focus->type() == Qt::ToolTip)) {
        return;
    }
    hide();
}

void PanelPopup::grabPointerAgain()
{
    if (isVisible()) {
        tryGrab(kGrabAttempts);
    }
}

void PanelPopup::tryGrab(int attemptsLeft)
{
    if (!isVisible() || windowHandle() == nullptr || !platformGrabsPointer()) {
        return;
    }
    m_grabbing = windowHandle()->setMouseGrabEnabled(true);
    if (!m_grabbing && attemptsLeft > 1) {
        QTimer::singleShot(kGrabRetryMs, this, [this, attemptsLeft] { tryGrab(attemptsLeft - 1); });
    }
}
