/*
 * Shows one app from a private copy of its state and sends the user's changes to the mixer. The
 * switch and both forget commands leave that copy alone; it changes when the owner passes a new
 * one to setApp(). Three apply methods carry state to the widgets, one each for colours, app data
 * and running state, and both the constructor and a palette change run all of them.
 */
#include "ManageAppsRow.h"

#include "AppIconTile.h"
#include "AudioMixer.h"
#include "Decoration.h"
#include "ElidedLabel.h"
#include "FocusStyle.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "StatusDot.h"
#include "SwitchButton.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

constexpr const char *kSystemSoundsKey = "system-sounds";

// Changes one role in a copy of the widget's palette. That role no longer follows the inherited
// palette afterwards, so applyColours() has to set it again after a palette change.
void setTextColour(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

// The mixer is held by reference and must outlive the row. The parameter app is moved from in the
// initializer list, so the body has to read m_app.
ManageAppsRow::ManageAppsRow(AudioMixer &mixer, KnownApp app, QWidget *parent)
    : QWidget(parent), m_mixer(mixer), m_app(std::move(app))
{
    setObjectName(QStringLiteral("manageAppsRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 3, 10, 3);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setFixedSize(Typography::scaled(AppIconTile::kSize), Typography::scaled(AppIconTile::kSize));
    Decoration::mark(m_icon); // the name beside it says which app this is
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    m_name = new ElidedLabel(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setFont(Typography::system(13));
    titles->addWidget(m_name);
    auto *statusLine = new QHBoxLayout;
    statusLine->setSpacing(5);
    m_runningDot = new StatusDot(Typography::scaled(5), this);
    m_runningDot->setObjectName(QStringLiteral("runningDot"));
    Decoration::mark(m_runningDot); // the text beside it says the same
    statusLine->addWidget(m_runningDot, 0, Qt::AlignVCenter);
    m_runningText = new QLabel(this);
    m_runningText->setObjectName(QStringLiteral("running"));
    m_runningText->setFont(Typography::caption());
    statusLine->addWidget(m_runningText, 1, Qt::AlignVCenter);
    titles->addLayout(statusLine);
    row->addLayout(titles, 1);

    m_switch = new SwitchButton(this);
    m_switch->setObjectName(QStringLiteral("showSwitch"));
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    // User clicks only: the switch is on when the app is shown, so "on" means not hidden.
    connect(m_switch, &SwitchButton::clicked, this,
            [this](bool shown) { m_mixer.setHidden(!shown, m_app.id); });

    m_forget = new QPushButton(tr("Forget"), this);
    m_forget->setObjectName(QStringLiteral("forget"));
    m_forget->setFlat(true);
    m_forget->setCursor(Qt::PointingHandCursor);
    m_forget->setFocusPolicy(Qt::StrongFocus);
    m_forget->setFont(Typography::callout());
    row->addWidget(m_forget, 0, Qt::AlignVCenter);
    connect(m_forget, &QPushButton::clicked, this, &ManageAppsRow::forgetLater);

    // The 6 matches the row's top and bottom margins of 3 each; the 8 is height beyond the icon.
    setMinimumHeight(Typography::scaled(AppIconTile::kSize) + 6 + 8);
    applyColours();
    // m_app is already set, so there is no earlier icon to compare with; true forces the first
    // rendering.
    applyApp(true);
    applyRunning();
}

QString ManageAppsRow::runningText(Running running)
{
    switch (running) {
    case Running::Yes:
        return tr("Running");
    case Running::No:
        return tr("Not running");
    case Running::Unknown:
        break;
    }
    return tr("Hidden from the mixer");
}

void ManageAppsRow::setRunning(Running running)
{
    // A new row starts as Unknown, so setting Unknown on it does nothing here; the constructor has
    // already drawn that state.
    if (running != m_running) {
        m_running = running;
        applyRunning();
    }
}

void ManageAppsRow::applyRunning()
{
    m_runningText->setText(runningText(m_running));
    m_runningDot->setColor(m_running == Running::Yes
                               ? Palette::green(palette())
                               : Palette::withOpacity(Palette::secondary(palette()), 0.35));
}

void ManageAppsRow::applyColours()
{
    setTextColour(m_runningText, Palette::secondary(palette()));
    // The link colour goes into the style sheet as a fixed value with its alpha, so a new palette
    // takes effect only when this runs again.
    m_forget->setStyleSheet(FocusStyle::plainButton(
        "QPushButton", palette(),
        QStringLiteral("padding: 1px 6px; color: %1;")
            .arg(Palette::asText(palette().color(QPalette::Link), palette()).name(QColor::HexArgb))));
}

void ManageAppsRow::forgetLater()
{
    // The queued call may run after this row is gone, so it captures a copy of the id and the
    // mixer's address, never the row. With the mixer as context object, the call is dropped if the
    // mixer is destroyed first.
    const QString id = m_app.id;
    AudioMixer *mixer = &m_mixer;
    QMetaObject::invokeMethod(
        mixer, [mixer, id] { mixer->forget(id); }, Qt::QueuedConnection);
}

void ManageAppsRow::setApp(const KnownApp &app)
{
    // Compared before m_app is overwritten. The id counts as well as the icon, because it decides
    // the system sounds argument of the rendering.
    const bool iconChanged = app.icon != m_app.icon || app.id != m_app.id;
    m_app = app;
    applyApp(iconChanged);
}

void ManageAppsRow::applyApp(bool iconChanged)
{
    if (iconChanged) {
        m_icon->setPixmap(AppIconTile::render(m_app.id == QLatin1String(kSystemSoundsKey), m_app.icon,
                                              AppIconTile::kManageAppsStyle, palette(), devicePixelRatioF(),
                                              m_icon->width()));
    }
    m_name->setText(m_app.name);
    // The reverse of the click handler: isHidden false turns the switch on. Setting it here is not
    // a click, so the state is not written back to the mixer.
    m_switch->setChecked(!m_app.isHidden);
    m_switch->setAccessibleName(tr("Show %1").arg(m_app.name));
    m_forget->setAccessibleName(tr("Forget %1").arg(m_app.name));
    m_forget->setToolTip(plainToolTip(tr("Forget everything stored about %1").arg(m_app.name)));
}

void ManageAppsRow::setAlternate(bool alternate)
{
    if (alternate != m_alternate) {
        m_alternate = alternate;
        update();
    }
}

QMenu *ManageAppsRow::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *shortcut = menu->addAction(tr("Add shortcut\u2026"));
    shortcut->setObjectName(QStringLiteral("addShortcutItem"));
    // The id is read when the action is triggered, so a menu that is already open follows a
    // setApp() in between.
    connect(shortcut, &QAction::triggered, this, [this] { emit addShortcutRequested(m_app.id); });
    QAction *forget = menu->addAction(tr("Forget This App"));
    forget->setObjectName(QStringLiteral("forgetItem"));
    connect(forget, &QAction::triggered, this, &ManageAppsRow::forgetLater);
    return menu;
}

void ManageAppsRow::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu(this);
    // popup() returns at once, so the menu has to outlive this function; it deletes itself on
    // closing, or goes with the row, its parent.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ManageAppsRow::paintEvent(QPaintEvent * /*event*/)
{
    if (!m_alternate) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(background, Palette::withOpacity(Palette::primary(palette()), 0.05));
}

void ManageAppsRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // m_icon is null until the constructor creates it, so an earlier palette event is ignored. The
    // icon was rendered with the old palette and is redrawn even though the app is the same.
    if (event->type() == QEvent::PaletteChange && m_icon != nullptr) {
        applyColours();
        applyApp(true);
        applyRunning();
    }
}
