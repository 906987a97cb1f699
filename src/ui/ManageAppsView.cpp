#include "ManageAppsView.h"

#include "AppIconTile.h"
#include "AudioMixer.h"
#include "ElidedLabel.h"
#include "Palette.h"
#include "SwitchButton.h"
#include "Symbols.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace {

constexpr char kSystemSoundsKey[] = "system-sounds";

void setTextColour(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

ManageAppsRow::ManageAppsRow(AudioMixer &mixer, const KnownApp &app, QWidget *parent)
    : QWidget(parent), mixer_(mixer), app_(app)
{
    setObjectName(QStringLiteral("manageAppsRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 3, 10, 3);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("icon"));
    icon_->setFixedSize(AppIconTile::kSize, AppIconTile::kSize);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    name_ = new ElidedLabel(this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setFont(Typography::system(13));
    row->addWidget(name_, 1, Qt::AlignVCenter);
    switch_ = new SwitchButton(this);
    switch_->setObjectName(QStringLiteral("showSwitch"));
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // User clicks only: the switch is on when the app is shown, so "on" means not hidden.
    connect(switch_, &SwitchButton::clicked, this, [this](bool shown) { mixer_.setHidden(!shown, app_.id); });
    setMinimumHeight(AppIconTile::kSize + 6 + 8);
    applyApp(true);
}

void ManageAppsRow::setApp(const KnownApp &app)
{
    const bool iconChanged = app.icon != app_.icon || app.id != app_.id;
    app_ = app;
    applyApp(iconChanged);
}

void ManageAppsRow::applyApp(bool iconChanged)
{
    if (iconChanged) {
        icon_->setPixmap(AppIconTile::render(app_.id == QLatin1String(kSystemSoundsKey), app_.icon,
                                             AppIconTile::kManageAppsStyle, palette(), devicePixelRatioF()));
    }
    name_->setText(app_.name);
    switch_->setChecked(!app_.isHidden);
    switch_->setAccessibleName(tr("Show ") + app_.name);
}

void ManageAppsRow::setAlternate(bool alternate)
{
    if (alternate != alternate_) {
        alternate_ = alternate;
        update();
    }
}

QMenu *ManageAppsRow::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *forget = menu->addAction(tr("Forget This App"));
    forget->setObjectName(QStringLiteral("forgetItem"));
    const QString id = app_.id;
    AudioMixer *mixer = &mixer_;
    // Queued: forgetting may delete this row while the menu is still unwinding.
    connect(
        forget, &QAction::triggered, mixer, [mixer, id] { mixer->forget(id); }, Qt::QueuedConnection);
    return menu;
}

void ManageAppsRow::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ManageAppsRow::paintEvent(QPaintEvent * /*event*/)
{
    if (!alternate_) {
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
    if (event->type() == QEvent::PaletteChange && icon_ != nullptr) {
        applyApp(true);
    }
}

ManageAppsView::ManageAppsView(AudioMixer &mixer, QWidget *parent) : QWidget(parent), mixer_(mixer)
{
    setObjectName(QStringLiteral("manageAppsView"));
    setWindowTitle(tr("Manage Apps"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = buildHeader();
    column->addWidget(header_);
    emptyState_ = buildEmptyState();
    column->addWidget(emptyState_, 1);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("appList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    listContent_ = new QWidget(list_);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(12, 0, 12, 12);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    list_->setWidget(listContent_);
    column->addWidget(list_, 1);

    // Names, icons and hidden state are what this list shows. An icon found by a later refresh arrives with
    // the entry list.
    connect(&mixer_, &AudioMixer::knownAppNamesChanged, this, &ManageAppsView::reload);
    connect(&mixer_, &AudioMixer::hiddenKeysChanged, this, &ManageAppsView::reload);
    connect(&mixer_, &AudioMixer::entriesChanged, this, &ManageAppsView::onEntriesChanged);
    applyColours();
    reload();
}

QWidget *ManageAppsView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(5);
    auto *title = new QLabel(tr("Manage Apps"), header);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Typography::title2(QFont::DemiBold));
    column->addWidget(title);
    auto *sentence =
        new QLabel(tr("Hide apps you do not want in the menu-bar mixer. A saved custom volume keeps "
                      "applying until you reset or forget the app."),
                   header);
    sentence->setObjectName(QStringLiteral("explanation"));
    sentence->setFont(Typography::callout());
    sentence->setWordWrap(true);
    column->addWidget(sentence);
    return header;
}

QWidget *ManageAppsView::buildEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(8);
    column->addStretch(1);
    auto *symbol = new QLabel(empty);
    symbol->setObjectName(QStringLiteral("emptySymbol"));
    symbol->setFixedSize(26, 26);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *title = new QLabel(tr("No apps yet"), empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(Typography::headline());
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto *hint = new QLabel(tr("Apps appear after they open an audio session."), empty);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setFont(Typography::callout());
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

void ManageAppsView::applyColours()
{
    const QColor secondary = Palette::secondary(palette());
    setTextColour(header_->findChild<QLabel *>(QStringLiteral("explanation")), secondary);
    setTextColour(emptyState_->findChild<QLabel *>(QStringLiteral("emptyHint")), secondary);
    emptyState_->findChild<QLabel *>(QStringLiteral("emptySymbol"))
        ->setPixmap(Symbols::tinted(QStringLiteral("rectangle.stack"), 26, Palette::tertiary(palette()),
                                    devicePixelRatioF()));
}

QList<ManageAppsRow *> ManageAppsView::rowsInOrder() const
{
    QList<ManageAppsRow *> ordered;
    for (const QString &id : rowOrder_) {
        ordered << rows_.value(id);
    }
    return ordered;
}

void ManageAppsView::onEntriesChanged()
{
    QHash<QString, QString> icons;
    for (const AppVolumeEntry &entry : mixer_.entries()) {
        icons.insert(entry.id, entry.icon);
    }
    if (icons == entryIcons_) {
        return;
    }
    entryIcons_ = std::move(icons);
    reload();
}

void ManageAppsView::reload()
{
    // Read twice, like every redraw: once to choose between list and empty state, once for the rows.
    const bool empty = mixer_.manageableApps().isEmpty();
    emptyState_->setVisible(empty);
    list_->setVisible(!empty);

    const QList<KnownApp> apps = empty ? QList<KnownApp>() : mixer_.manageableApps();
    QList<QString> order;
    for (const KnownApp &app : apps) {
        order << app.id;
        if (ManageAppsRow *row = rows_.value(app.id)) {
            row->setApp(app);
        } else {
            rows_.insert(app.id, new ManageAppsRow(mixer_, app, listContent_));
        }
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!order.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    if (order != rowOrder_) {
        rowOrder_ = order;
        while (listLayout_->count() > 0) {
            delete listLayout_->takeAt(0);
        }
        for (qsizetype i = 0; i < order.size(); ++i) {
            ManageAppsRow *row = rows_.value(order[i]);
            row->setAlternate(i % 2 == 1);
            listLayout_->addWidget(row);
            row->show();
        }
        listLayout_->addStretch(1);
    }
}

void ManageAppsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && header_ != nullptr) {
        applyColours();
    }
}
