/*
 * Shows a short-lived display of a volume change or a notice. showChange() and showNotice() fill
 * the same widgets and the spoken text, then hand over to present(), which sizes, places and shows
 * the window, starts the hide timer and announces the text. Since the widgets are reused, both set
 * the visibility of the icon, the bar and the note afresh.
 */
#include "VolumeOsd.h"

#include "AudioMixer.h"
#include "Symbols.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kIconSize = 32;
constexpr int kWidth = 280;
// Above the bottom edge, where desktops show their own volume displays.
constexpr int kBottomMargin = 96;

} // namespace

VolumeOsd::VolumeOsd(AudioMixer &mixer, QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      m_mixer(mixer), m_icon(new QLabel(this)), m_name(new QLabel(this)), m_bar(new QProgressBar(this)),
      m_percent(new QLabel(this)), m_note(new QLabel(this)), m_hideTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("volumeOsd"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Volume"));
    setFixedWidth(kWidth);
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 100);
    m_bar->setFixedHeight(6);
    m_percent->setObjectName(QStringLiteral("osdPercent"));
    m_note->setObjectName(QStringLiteral("osdNote"));
    m_note->setWordWrap(true);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    auto *title = new QHBoxLayout;
    title->addWidget(m_name, 1);
    title->addWidget(m_percent);
    column->addLayout(title);
    column->addWidget(m_bar);
    column->addWidget(m_note);
    row->addLayout(column, 1);

    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(shownFor);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

QString VolumeOsd::percentText() const
{
    return m_percent->text();
}

void VolumeOsd::showChange(const VolumeChange &change)
{
    const QIcon icon = Symbols::applicationIcon(m_mixer.managementIcon(change.key));
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(kIconSize, kIconSize));
    m_icon->setVisible(!icon.isNull());
    m_name->setText(change.name);
    // The volume is a factor: 0.55 becomes 55.
    const int percent = static_cast<int>(std::lround(change.volume * 100.0F));
    // The maximum goes first, because a progress bar ignores a value outside its range. With a
    // ceiling of 1.5 the bar runs to 150, so 120 percent fills four fifths of it.
    m_bar->setMaximum(std::max(100, static_cast<int>(std::lround(m_mixer.volumeCeiling() * 100.0F))));
    m_bar->setValue(change.muted ? 0 : percent);
    m_bar->setVisible(true);
    m_percent->setText(change.muted ? tr("Muted") : tr("%1 %").arg(percent));
    m_note->setText(change.playing ? QString() : tr("Not playing: the volume applies when it plays."));
    m_note->setVisible(!change.playing);
    m_spoken =
        change.muted ? tr("%1, muted").arg(change.name) : tr("%1, %2 percent").arg(change.name).arg(percent);
    if (!change.playing) {
        m_spoken += QStringLiteral(". ") + m_note->text();
    }
    present();
}

void VolumeOsd::showNotice(const QString &text)
{
    m_icon->hide();
    m_name->setText(QString());
    // Blank rather than hidden, so percentText() is empty for a notice.
    m_percent->setText(QString());
    m_bar->hide();
    m_note->setText(text);
    m_note->show();
    m_spoken = text;
    present();
}

void VolumeOsd::present()
{
    setAccessibleName(m_spoken); // what a reader says of the alert
    // The size is settled before place(), which reads width() and height() to work out the corner.
    adjustSize();
    place();
    show(); // without activating: the focus stays where the user works
    raise();
    // Starting a running timer restarts it, so a burst of key presses keeps the display up until
    // 1.5 s after the last.
    m_hideTimer->start();
    announce();
}

void VolumeOsd::place()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // In a 1920 by 1040 area at the origin, a display 60 high goes to x 959 - 140 = 819 and y 1039
    // - 96 - 60 = 883.
    move(area.center().x() - width() / 2, area.bottom() - kBottomMargin - height());
}

void VolumeOsd::announce()
{
    // With no assistive technology listening, no event is built.
    if (!QAccessible::isActive()) {
        return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(this, m_spoken);
    QAccessible::updateAccessibility(&event);
#else
    // Before Qt 6.8 there are no announcements: an alert with the text as its description is read out.
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
#endif
}
