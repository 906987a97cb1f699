/*
 * Lists the mixer's manageable apps as rows, or shows a placeholder when there are none. Rows are
 * kept by app id and their sequence separately; reload() brings both in line with the mixer,
 * reusing the rows of apps that remain. Changed names or hidden keys lead straight to reload(),
 * while changed entries first refresh the running states and reload only if the icons differ.
 * Running states are set last, since they are worked out from the app data held by the rows.
 */
#include "ManageAppsView.h"

#include "AudioMixer.h"
#include "Decoration.h"
#include "Palette.h"
#include "SwitchButton.h"
#include "Symbols.h"
#include "Typography.h"

#include <QAction>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace {

void setTextColour(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

ManageAppsView::ManageAppsView(AudioMixer &mixer, QWidget *parent) : QWidget(parent), m_mixer(mixer)
{
    setObjectName(QStringLiteral("manageAppsView"));
    Decoration::install();
    setWindowTitle(tr("Manage Apps"));
    setAutoFillBackground(true);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        resize(fittingSize(screen->availableGeometry()));
    } else {
        resize(kWidth, kHeight);
    }

    auto *close = new QAction(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeAction"));
    // Escape and Ctrl+W work on every platform; the platform's own Close keys are added unless
    // already listed, so that no key appears twice.
    QList<QKeySequence> closeKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!closeKeys.contains(key)) {
            closeKeys << key;
        }
    }
    close->setShortcuts(closeKeys);
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = buildHeader();
    column->addWidget(m_header);
    m_emptyState = buildEmptyState();
    // The empty state and the list have the same stretch, and reload() shows one of them at a
    // time, which then takes all the height below the header.
    column->addWidget(m_emptyState, 1);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("appList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    // Tab goes from control to control inside the list, which scrolls the focused one into view.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setAccessibleName(tr("Apps"));
    m_list->verticalScrollBar()->setAccessibleName(tr("Scroll the apps"));
    m_listContent = new QWidget(m_list);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(12, 0, 12, 12);
    m_listLayout->setSpacing(0);
    // Takes up the spare height, so that a few rows stay at the top instead of spreading out.
    // reload() adds a new one whenever it lays the rows out again.
    m_listLayout->addStretch(1);
    m_list->setWidget(m_listContent);
    column->addWidget(m_list, 1);

    // Names, icons and hidden state are what this list shows. An icon found by a later refresh arrives with
    // the entry list.
    connect(&m_mixer, &AudioMixer::knownAppNamesChanged, this, &ManageAppsView::reload);
    connect(&m_mixer, &AudioMixer::hiddenKeysChanged, this, &ManageAppsView::reload);
    connect(&m_mixer, &AudioMixer::entriesChanged, this, &ManageAppsView::onEntriesChanged);
    // Both calls use the header, empty state and list, so they come after those are built. The
    // signals report only later changes; this reload() makes the first rows.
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
    auto *sentence = new QLabel(tr("Hide apps you do not want in the tray mixer. A saved custom volume keeps "
                                   "applying until you reset or forget the app."),
                                header);
    // applyColours() finds the label by this name, so the two strings must change together. The
    // same holds for emptyHint and emptySymbol.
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
    // With the equal stretch at the end, this centres the contents vertically.
    column->addStretch(1);
    auto *symbol = new QLabel(empty);
    symbol->setObjectName(QStringLiteral("emptySymbol"));
    symbol->setFixedSize(Typography::scaled(26), Typography::scaled(26));
    Decoration::mark(symbol);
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
    // The pixmap has its colour and pixel ratio baked in, so it is made anew on each call.
    m_emptyState->findChild<QLabel *>(QStringLiteral("emptySymbol"))
        ->setPixmap(Symbols::tinted(QStringLiteral("rectangle.stack"), Typography::scaled(26),
                                    Palette::tertiary(palette()), devicePixelRatioF()));
}

QList<ManageAppsRow *> ManageAppsView::rowsInOrder() const
{
    // m_rows serves for lookup by id; the order on screen comes from m_rowOrder.
    QList<ManageAppsRow *> ordered;
    for (const QString &id : m_rowOrder) {
        ordered << m_rows.value(id);
    }
    return ordered;
}

QSize ManageAppsView::fittingSize(const QRect &availableGeometry)
{
    // A tenth of the free area stays for the window manager's frame and a margin around the window.
    const QSize room = availableGeometry.size() * 0.9;
    // In an area 1000 wide, 900 is the room: a kWidth up to 900 is kept, a larger one becomes 900.
    // qMin lowers the lower bound when the room is smaller than the minimum, because qBound needs
    // a lower bound no greater than the upper one.
    return {qBound(qMin(kMinimumWidth, room.width()), kWidth, room.width()),
            qBound(qMin(kMinimumHeight, room.height()), kHeight, room.height())};
}

ManageAppsRow::Running ManageAppsView::runningState(const KnownApp &app) const
{
    for (const AppVolumeEntry &entry : m_mixer.entries()) {
        if (entry.id == app.id) {
            return ManageAppsRow::Running::Yes;
        }
    }
    // A hidden app is followed only while it has a custom volume; one at full volume may run unseen.
    if (m_mixer.tapEntry(app.id)) {
        return ManageAppsRow::Running::Yes;
    }
    // Reached when the mixer has neither an entry nor a tap entry for the app. Hidden at volume
    // 1.0 gives Unknown; hidden at 0.5, or not hidden at all, gives No.
    return app.isHidden && m_mixer.volumeFor(app.id) == 1.0F ? ManageAppsRow::Running::Unknown
                                                             : ManageAppsRow::Running::No;
}

void ManageAppsView::updateRunning()
{
    for (ManageAppsRow *row : std::as_const(m_rows)) {
        row->setRunning(runningState(row->app()));
    }
}

void ManageAppsView::onEntriesChanged()
{
    updateRunning();
    // Only ids and icons are compared, so a change in an entry's other values does not reload the
    // list. An entry that comes, goes or gets another icon does.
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
            // The same widget stays in place, so an update does not take the keyboard focus away
            // from its controls.
            row->setApp(app);
        } else {
            // The list content owns the row as its parent. The row shows Unknown until
            // updateRunning() at the end.
            auto *added = new ManageAppsRow(m_mixer, app, m_listContent);
            connect(added, &ManageAppsRow::addShortcutRequested, this, &ManageAppsView::addShortcutRequested);
            m_rows.insert(app.id, added);
        }
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!order.contains(it.key())) {
            // Hidden at once but deleted later, because this may run inside a signal that one of
            // the row's own controls set off. erase() returns the next position, so the loop does
            // not advance again here.
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    // An app added, removed or moved makes the order differ, so otherwise the layout, tints and
    // tab order are still right and stay untouched.
    if (order != m_rowOrder) {
        m_rowOrder = order;
        while (m_listLayout->count() > 0) {
            // This deletes the layout item, not the row in it, which still belongs to the list
            // content and is added again below.
            delete m_listLayout->takeAt(0);
        }
        for (qsizetype i = 0; i < order.size(); ++i) {
            ManageAppsRow *row = m_rows.value(order[i]);
            // Depends on the position, not the app: of rows 0, 1 and 2, only row 1 is tinted.
            row->setAlternate(i % 2 == 1);
            m_listLayout->addWidget(row);
            row->show();
        }
        m_listLayout->addStretch(1);
        // Tab follows the rows as they are shown, not the order in which they were made.
        QWidget *previous = nullptr;
        for (const QString &id : std::as_const(m_rowOrder)) {
            ManageAppsRow *row = m_rows.value(id);
            if (previous != nullptr) {
                setTabOrder(previous, row->showSwitch());
            }
            // Each call links one pair, so rows A and B give A's switch, A's Forget, B's switch,
            // B's Forget.
            setTabOrder(row->showSwitch(), row->forgetButton());
            previous = row->forgetButton();
        }
    }
    // Runs even when the order is unchanged, since setApp() may have changed whether an app is
    // hidden, which runningState() takes into account.
    updateRunning();
}

void ManageAppsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // m_header is null until the constructor has built it. The rows handle their own palette
    // events, so only the header and the empty state are recoloured here.
    if (event->type() == QEvent::PaletteChange && m_header != nullptr) {
        applyColours();
    }
}
