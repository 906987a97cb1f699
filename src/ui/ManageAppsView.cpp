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
    : QWidget(parent), m_mixer(mixer), m_app(app)
{
    setObjectName(QStringLiteral("manageAppsRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 3, 10, 3);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setFixedSize(AppIconTile::kSize, AppIconTile::kSize);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_name = new ElidedLabel(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setFont(Typography::system(13));
    row->addWidget(m_name, 1, Qt::AlignVCenter);
    m_switch = new SwitchButton(this);
    m_switch->setObjectName(QStringLiteral("showSwitch"));
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    // User clicks only: the switch is on when the app is shown, so "on" means not hidden.
    connect(m_switch, &SwitchButton::clicked, this,
            [this](bool shown) { m_mixer.setHidden(!shown, m_app.id); });
    setMinimumHeight(AppIconTile::kSize + 6 + 8);
    applyApp(true);
}

void ManageAppsRow::setApp(const KnownApp &app)
{
    const bool iconChanged = app.icon != m_app.icon || app.id != m_app.id;
    m_app = app;
    applyApp(iconChanged);
}

void ManageAppsRow::applyApp(bool iconChanged)
{
    if (iconChanged) {
        m_icon->setPixmap(AppIconTile::render(m_app.id == QLatin1String(kSystemSoundsKey), m_app.icon,
                                              AppIconTile::kManageAppsStyle, palette(), devicePixelRatioF()));
    }
    m_name->setText(m_app.name);
    m_switch->setChecked(!m_app.isHidden);
    m_switch->setAccessibleName(tr("Show ") + m_app.name);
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
    QAction *forget = menu->addAction(tr("Forget This App"));
    forget->setObjectName(QStringLiteral("forgetItem"));
    const QString id = m_app.id;
    AudioMixer *mixer = &m_mixer;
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
    if (event->type() == QEvent::PaletteChange && m_icon != nullptr) {
        applyApp(true);
    }
}

ManageAppsView::ManageAppsView(AudioMixer &mixer, QWidget *parent) : QWidget(parent), m_mixer(mixer)
{
    setObjectName(QStringLiteral("manageAppsView"));
    setWindowTitle(tr("Manage Apps"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = buildHeader();
    column->addWidget(m_header);
    m_emptyState = buildEmptyState();
    column->addWidget(m_emptyState, 1);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("appList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_listContent = new QWidget(m_list);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(12, 0, 12, 12);
    m_listLayout->setSpacing(0);
    m_listLayout->addStretch(1);
    m_list->setWidget(m_listContent);
    column->addWidget(m_list, 1);

    // Names, icons and hidden state are what this list shows. An icon found by a later refresh arrives with
    // the entry list.
    connect(&m_mixer, &AudioMixer::knownAppNamesChanged, this, &ManageAppsView::reload);
    connect(&m_mixer, &AudioMixer::hiddenKeysChanged, this, &ManageAppsView::reload);
    connect(&m_mixer, &AudioMixer::entriesChanged, this, &ManageAppsView::onEntriesChanged);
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
    setTextColour(m_header->findChild<QLabel *>(QStringLiteral("explanation")), secondary);
    setTextColour(m_emptyState->findChild<QLabel *>(QStringLiteral("emptyHint")), secondary);
    m_emptyState->findChild<QLabel *>(QStringLiteral("emptySymbol"))
        ->setPixmap(Symbols::tinted(QStringLiteral("rectangle.stack"), 26, Palette::tertiary(palette()),
                                    devicePixelRatioF()));
}

QList<ManageAppsRow *> ManageAppsView::rowsInOrder() const
{
    QList<ManageAppsRow *> ordered;
    for (const QString &id : m_rowOrder) {
        ordered << m_rows.value(id);
    }
    return ordered;
}

void ManageAppsView::onEntriesChanged()
{
    QHash<QString, QString> icons;
    for (const AppVolumeEntry &entry : m_mixer.entries()) {
        icons.insert(entry.id, entry.icon);
    }
    if (icons == m_entryIcons) {
        return;
    }
    m_entryIcons = std::move(icons);
    reload();
}

void ManageAppsView::reload()
{
    // Read twice, like every redraw: once to choose between list and empty state, once for the rows.
    const bool empty = m_mixer.manageableApps().isEmpty();
    m_emptyState->setVisible(empty);
    m_list->setVisible(!empty);

    const QList<KnownApp> apps = empty ? QList<KnownApp>() : m_mixer.manageableApps();
    QList<QString> order;
    for (const KnownApp &app : apps) {
        order << app.id;
        if (ManageAppsRow *row = m_rows.value(app.id)) {
            row->setApp(app);
        } else {
            m_rows.insert(app.id, new ManageAppsRow(m_mixer, app, m_listContent));
        }
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!order.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    if (order != m_rowOrder) {
        m_rowOrder = order;
        while (m_listLayout->count() > 0) {
            delete m_listLayout->takeAt(0);
        }
        for (qsizetype i = 0; i < order.size(); ++i) {
            ManageAppsRow *row = m_rows.value(order[i]);
            row->setAlternate(i % 2 == 1);
            m_listLayout->addWidget(row);
            row->show();
        }
        m_listLayout->addStretch(1);
    }
}

void ManageAppsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_header != nullptr) {
        applyColours();
    }
}
