/*
 * Builds the mixer panel from fixed parts and keeps them in step with the mixer's signals. The
 * constructor creates all parts before it runs the update functions, since those use the widget
 * members without testing them. A row stays tied to its entry id, so an app that remains listed
 * keeps its widget while its values change; the layout is redone only for a new set or order.
 * Whatever may alter the room needed ends in fitHeight, which sizes the list first and then fixes
 * the panel's height. Colours are worked out from the current palette, so a palette change runs
 * applyColours again.
 */
#include "MixerView.h"

#include "ActivityText.h"
#include "AppVolumeRow.h"
#include "AudioMixer.h"
#include "BuildConfig.h"
#include "ContainerAccessible.h"
#include "Decoration.h"
#include "Divider.h"
#include "FocusStyle.h"
#include "Palette.h"
#include "ShownOrder.h"
#include "Symbols.h"
#include "Typography.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>

#include <exception>

namespace {

// One inset for every Divider the panel makes, between its sections and between rows alike.
constexpr int kDividerInset = 14;

// Starts from the widget's own palette, so other roles keep their colours. Labels draw with
// WindowText and buttons with ButtonText, so setting both serves either kind. The palette change
// goes to the child and not to the panel, so calling this from applyColours does not set off
// MixerView::changeEvent again.
void setTextColour(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

} // namespace

// The mixer is held by reference and has to outlive the panel; the launch-at-login control is
// taken by value and moved in.
MixerView::MixerView(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, QWidget *parent)
    : QWidget(parent), m_mixer(mixer), m_launchAtLoginControl(std::move(launchAtLogin))
{
    setObjectName(QStringLiteral("mixerView"));
    Decoration::install();
    setWindowTitle(QStringLiteral("Brisvel"));
    // The width is fixed here and the height in fitHeight, so the user cannot resize the panel.
    // Wrapped texts are measured at this width.
    setFixedWidth(Typography::scaled(kWidth));
    setAutoFillBackground(true);
    // The panel itself holds the focus when it opens, so that no control shows a focus ring after a click on
    // the tray; Tab goes on to the first control.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(tr("Volume Mixer"));

    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    m_root->addWidget(buildHeader());
    m_root->addWidget(new Divider(kDividerInset, this));

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("appList"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area size the content widget, so the rows follow the viewport's width and
    // become narrower when the vertical scroll bar takes room.
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->viewport()->setAutoFillBackground(false);
    // Not a focus stop of its own: Tab goes from control to control inside it, and the scroll area brings
    // the focused one into view.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setAccessibleName(tr("Apps"));
    m_list->verticalScrollBar()->setAccessibleName(tr("Scroll the apps"));
    m_listContent = new QWidget(m_list);
    m_listContent->setObjectName(QStringLiteral("appRows"));
    m_listContent->setAutoFillBackground(false);
    // A list to a reader, whose items are the rows: "3 of 9".
    ContainerAccessible::setRole(m_listContent, QAccessible::List);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(0, 4, 0, 4);
    m_listLayout->setSpacing(0);
    m_list->setWidget(m_listContent);
    m_root->addWidget(m_list);

    // The list and the empty state both stay in the layout; syncRows shows exactly one of them.
    m_emptyState = buildEmptyState();
    m_root->addWidget(m_emptyState);

    // Kept as a member so that it is hidden along with the card; otherwise two lines would meet
    // above the footer when there is no error.
    m_errorDivider = new Divider(kDividerInset, this);
    m_errorDivider->setObjectName(QStringLiteral("errorDivider"));
    m_root->addWidget(m_errorDivider);
    m_errorCard = buildErrorCard();
    m_root->addWidget(m_errorCard);

    m_root->addWidget(new Divider(kDividerInset, this));
    m_footer = buildFooter();
    m_root->addWidget(m_footer);

    // Kept for the panel's lifetime and also added to the panel itself, so Ctrl+Q works while the panel has
    // focus and not only while its menu is open.
    m_quitAction = new QAction(tr("Quit Brisvel"), this);
    m_quitAction->setObjectName(QStringLiteral("quitItem"));
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_quitAction);
    // The mixer releases its taps from its own aboutToQuit handler; nothing else happens first.
    connect(m_quitAction, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    // Read before the first rebuildOptionsMenu below, which shows these stored values and does not
    // query them itself.
    m_launchAtLogin = m_launchAtLoginControl.isEnabled();
    m_launchAtLoginDetail = m_launchAtLoginControl.statusDetail();

    // Levels go to each row's meter on their own (AppVolumeRow::applyLevel): the list is synced only when
    // what it shows changed.
    connect(&m_mixer, &AudioMixer::entriesChanged, this, &MixerView::syncRows);
    // Both signals lead to the same update, because the line's text comes from the count and its
    // colour from the flag.
    connect(&m_mixer, &AudioMixer::hasAudibleAppsChanged, this, &MixerView::updateActivity);
    connect(&m_mixer, &AudioMixer::audibleAppCountChanged, this, &MixerView::updateActivity);
    connect(&m_mixer, &AudioMixer::lastErrorChanged, this, &MixerView::updateErrorCard);
    // The device name appears only in the options menu, and aboutToShow rebuilds that menu anyway,
    // so only a menu already open has to be redone here.
    connect(&m_mixer, &AudioMixer::outputDeviceNameChanged, this, [this] {
        if (m_optionsMenu->isVisible()) {
            rebuildOptionsMenu();
        }
    });

    // A control that takes the focus in the list is scrolled into view, whether Tab came from inside the
    // list (the scroll area would see to that) or from the header or the footer (it would not).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget * /*old*/, QWidget *now) {
        // The signal covers the whole application: now is null when the focus leaves it, and it
        // may be a widget of another window, which the ancestor test filters out.
        if (now != nullptr && m_listContent->isAncestorOf(now)) {
            revealInList(now);
        }
    });

    // updateErrorCard comes last because showing or hiding the card changes the height, so it fits
    // the panel once more after syncRows has filled the list.
    applyColours();
    rebuildOptionsMenu();
    syncRows();
    updateActivity();
    updateErrorCard();
}

QString MixerView::activitySummary(int audibleAppCount)
{
    if (audibleAppCount == 0) {
        return tr("Listening for app audio");
    }
    return ActivityText::appsMakingSound(audibleAppCount);
}

// Only the not-found status changes the label; every other value gets the plain one.
QString MixerView::launchAtLoginLabel(int loginItemStatus)
{
    return loginItemStatus == LaunchAtLoginControl::kStatusNotFound ? tr("Launch at Login (Preview)")
                                                                    : tr("Launch at Login");
}

// Also creates the options menu and its call-lowering submenu. The menu's own entries are not
// added yet: rebuildOptionsMenu needs the quit action and the footer's error label, which the
// constructor makes later.
QWidget *MixerView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 14, 16, 10);
    row->setSpacing(12);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = new QLabel(tr("Volume Mixer"), header);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(Typography::system(15, QFont::DemiBold));
    titles->addWidget(m_title);
    m_activity = new QLabel(header);
    m_activity->setObjectName(QStringLiteral("activity"));
    m_activity->setFont(Typography::system(11));
    titles->addWidget(m_activity);
    row->addLayout(titles);
    // Takes up the spare width, which pushes the options button to the far edge.
    row->addStretch(1);

    m_optionsButton = new QToolButton(header);
    m_optionsButton->setObjectName(QStringLiteral("options"));
    m_optionsButton->setAutoRaise(true);
    m_optionsButton->setIconSize(QSize(Typography::scaled(16), Typography::scaled(16)));
    // A press opens the menu straight away; the button has no action of its own.
    m_optionsButton->setPopupMode(QToolButton::InstantPopup);
    m_optionsButton->setAccessibleName(tr("Volume Mixer options"));
    m_optionsButton->setToolTip(tr("Volume Mixer options"));
    m_optionsMenu = new QMenu(this);
    m_optionsMenu->setObjectName(QStringLiteral("optionsMenu"));
    // Also the tray's context menu, which opens without the panel: read the launch-at-login state afresh.
    connect(m_optionsMenu, &QMenu::aboutToShow, this, [this] {
        reloadLaunchAtLogin();
        rebuildOptionsMenu();
    });
    connect(m_optionsMenu, &QMenu::aboutToHide, this, &MixerView::optionsMenuClosed);
    // Has to follow the creation of m_optionsMenu, which becomes the submenu's parent.
    buildCallLoweringMenu();
    m_optionsButton->setMenu(m_optionsMenu);
    row->addWidget(m_optionsButton, 0, Qt::AlignTop);
    return header;
}

// applyColours looks up the symbol and the hint by object name and uses the result untested, so a
// name changed here has to change there too. The same holds for the named parts of the error card
// and the footer.
QWidget *MixerView::buildEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 30, 0, 30);
    column->setSpacing(8);
    auto *symbol = new QLabel(empty);
    symbol->setObjectName(QStringLiteral("emptySymbol"));
    symbol->setProperty("symbol", QStringLiteral("speaker.slash"));
    symbol->setFixedSize(Typography::scaled(24), Typography::scaled(24));
    Decoration::mark(symbol);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto *title = new QLabel(tr("No app audio sessions"), empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(Typography::callout(QFont::Medium));
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto *hint = new QLabel(tr("Start audio in an app and it will appear here."), empty);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setFont(Typography::caption());
    column->addWidget(hint, 0, Qt::AlignHCenter);
    return empty;
}

// The heading and the button text are fixed; only the message changes, in updateErrorCard. The
// card is shown or hidden as a whole.
QWidget *MixerView::buildErrorCard()
{
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("errorCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(7);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(5);
    auto *symbol = new QLabel(card);
    symbol->setObjectName(QStringLiteral("errorSymbol"));
    symbol->setFixedSize(Typography::scaled(11), Typography::scaled(11));
    Decoration::mark(symbol);
    titleRow->addWidget(symbol, 0, Qt::AlignVCenter);
    auto *title = new QLabel(tr("Audio access needed"), card);
    title->setObjectName(QStringLiteral("errorTitle"));
    title->setFont(Typography::caption(QFont::DemiBold));
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    m_errorMessage = new QLabel(card);
    m_errorMessage->setObjectName(QStringLiteral("errorMessage"));
    // The message comes from the mixer, and plain text keeps Qt from reading anything in it as
    // markup.
    m_errorMessage->setTextFormat(Qt::PlainText);
    // Wrapping makes the card's height depend on the panel's width, which is why heightWithList
    // asks the layout for a height at that width.
    m_errorMessage->setWordWrap(true);
    m_errorMessage->setFont(Typography::caption());
    column->addWidget(m_errorMessage);

    m_errorButton = new QPushButton(tr("Open Sound Settings"), card);
    m_errorButton->setObjectName(QStringLiteral("errorButton"));
    m_errorButton->setFlat(true);
    m_errorButton->setCursor(Qt::PointingHandCursor);
    m_errorButton->setFont(Typography::caption(QFont::DemiBold));
    m_errorButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_errorButton, &QPushButton::clicked, &m_mixer, &AudioMixer::openPrivacySettings);
    column->addWidget(m_errorButton, 0, Qt::AlignLeft);
    return card;
}

QWidget *MixerView::buildFooter()
{
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    column->addLayout(row);
    auto *symbol = new QLabel(footer);
    symbol->setObjectName(QStringLiteral("footerSymbol"));
    symbol->setFixedSize(Typography::scaled(10), Typography::scaled(10));
    Decoration::mark(symbol);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto *note = new QLabel(tr("Processed locally \u00B7 never saved or sent"), footer);
    note->setObjectName(QStringLiteral("privacyNote"));
    note->setFont(Typography::system(10));
    row->addWidget(note, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto *maker = new QPushButton(tr("Zelgrove Studios"), footer);
    maker->setObjectName(QStringLiteral("makerLink"));
    maker->setFlat(true);
    maker->setCursor(Qt::PointingHandCursor);
    maker->setFont(Typography::system(10, QFont::Medium));
    connect(maker, &QPushButton::clicked, this, &MixerView::openMakerPage);
    row->addWidget(maker, 0, Qt::AlignVCenter);
    m_makerLinkError = new QLabel(footer);
    m_makerLinkError->setObjectName(QStringLiteral("makerLinkError"));
    m_makerLinkError->setTextFormat(Qt::PlainText);
    m_makerLinkError->setWordWrap(true);
    m_makerLinkError->setFont(Typography::system(10));
    // Stays hidden until openMakerPage fails. Its text is also what rebuildOptionsMenu reads to
    // decide whether the menu shows the error.
    m_makerLinkError->hide();
    column->addWidget(m_makerLinkError);
    return footer;
}

// Pixmaps and style sheets hold the colours they were made with, and the pixmaps also the device
// pixel ratio, so they are made anew here and do not follow the palette by themselves.
void MixerView::applyColours()
{
    const QPalette &pal = palette();
    const QColor secondary = Palette::secondary(pal);
    const QColor tertiary = Palette::tertiary(pal);
    const QColor orange = Palette::asText(Palette::orange(pal), pal);

    m_optionsButton->setIcon(Symbols::tinted(QStringLiteral("ellipsis.circle"), Typography::scaled(16),
                                             secondary, devicePixelRatioF()));
    // Borderless, without the drop-down arrow; a ring while it has keyboard focus.
    m_optionsButton->setStyleSheet(FocusStyle::plainButton("QToolButton", pal));
    auto *emptySymbol = m_emptyState->findChild<QLabel *>(QStringLiteral("emptySymbol"));
    emptySymbol->setPixmap(Symbols::tinted(QStringLiteral("speaker.slash"), Typography::scaled(24), tertiary,
                                           devicePixelRatioF()));
    setTextColour(m_emptyState->findChild<QLabel *>(QStringLiteral("emptyHint")), secondary);

    auto *errorSymbol = m_errorCard->findChild<QLabel *>(QStringLiteral("errorSymbol"));
    errorSymbol->setPixmap(
        Symbols::tinted(QStringLiteral("exclamationmark.triangle.fill"), Typography::scaled(11),
                        Palette::asSymbol(Palette::orange(pal), pal), devicePixelRatioF()));
    setTextColour(m_errorCard->findChild<QLabel *>(QStringLiteral("errorTitle")), orange);
    setTextColour(m_errorMessage, secondary);
    const QColor link = Palette::asText(pal.color(QPalette::Link), pal);
    m_errorButton->setStyleSheet(FocusStyle::plainButton(
        "QPushButton", pal, QStringLiteral("color: %1; text-align: left;").arg(link.name())));

    auto *footerSymbol = m_footer->findChild<QLabel *>(QStringLiteral("footerSymbol"));
    footerSymbol->setPixmap(Symbols::tinted(QStringLiteral("lock.shield"), Typography::scaled(10), tertiary,
                                            devicePixelRatioF()));
    setTextColour(m_footer->findChild<QLabel *>(QStringLiteral("privacyNote")), tertiary);
    // HexArgb writes the colour as #AARRGGBB and so keeps the transparency of the secondary
    // colour; the plain name() used for the link colour above has no alpha part.
    m_footer->findChild<QPushButton *>(QStringLiteral("makerLink"))
        ->setStyleSheet(FocusStyle::plainButton(
            "QPushButton", pal, QStringLiteral("color: %1;").arg(secondary.name(QColor::HexArgb))));
    setTextColour(m_makerLinkError, orange);
    // The activity line's colour depends on the mixer's state as well as the palette, so its own
    // update function picks it.
    updateActivity();
}

// The hash has no order of its own, so m_rowOrder supplies it. Each id in it has a row, because
// syncRows stores a new order whenever rows are added or removed.
QList<AppVolumeRow *> MixerView::rowsInOrder() const
{
    QList<AppVolumeRow *> ordered;
    for (const QString &id : m_rowOrder) {
        ordered << m_rows.value(id);
    }
    return ordered;
}

// Brings the rows in line with the mixer's entries, whose ids are expected to be distinct. With
// rows A, B, C and entries C, A, D, the rows A and C are updated in place, D is created, B is
// removed, and the layout is refilled as C, A, D.
void MixerView::syncRows()
{
    const QList<AppVolumeEntry> &entries = m_mixer.entries();
    QList<QString> order;
    order.reserve(entries.size());
    bool membershipChanged = false;
    for (const AppVolumeEntry &entry : entries) {
        order << entry.id;
        if (AppVolumeRow *row = m_rows.value(entry.id)) {
            row->setEntry(entry);
        } else {
            auto *added = new AppVolumeRow(m_mixer, entry, m_listContent);
            // Signal to signal: the row's app key is passed on as the argument of the panel's own
            // signal.
            connect(added, &AppVolumeRow::addShortcutRequested, this, &MixerView::keyboardShortcutsRequested);
            m_rows.insert(entry.id, added);
            membershipChanged = true;
        }
    }
    // erase returns the following iterator, so the loop steps forward itself only when it keeps a
    // row.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!order.contains(it.key())) {
            // deleteLater waits for the event loop, so a row still handling an event is not
            // destroyed under it; hide() takes it off the screen at once.
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
            membershipChanged = true;
        } else {
            ++it;
        }
    }

    // Only a change of membership or order touches the layout; a level or volume update does not.
    if (membershipChanged || order != m_rowOrder || !m_listLaidOut) {
        // The flag forces the first pass through. With no entries at the start, nothing is added
        // and the empty order equals the empty m_rowOrder, yet the empty state still has to be
        // shown in place of the list.
        m_listLaidOut = true;
        m_rowOrder = order;
        // Deletes only the layout items. The row widgets belong to m_listContent and are put back
        // below, while the dividers are deleted and made anew.
        while (m_listLayout->count() > 0) {
            delete m_listLayout->takeAt(0);
        }
        qDeleteAll(m_rowDividers);
        m_rowDividers.clear();
        for (qsizetype i = 0; i < order.size(); ++i) {
            AppVolumeRow *row = m_rows.value(order[i]);
            m_listLayout->addWidget(row);
            // A child added to a parent that is already visible stays hidden until it is shown, so
            // rows and dividers that arrive while the panel is open need this call.
            row->show();
            // Dividers go between rows only: three rows get two, a single row none.
            if (i + 1 < order.size()) {
                auto *divider = new Divider(kDividerInset, m_listContent);
                divider->setObjectName(QStringLiteral("rowDivider"));
                m_rowDividers << divider;
                m_listLayout->addWidget(divider);
                divider->show();
            }
        }
        orderAsShown();
        const bool empty = order.isEmpty();
        // Visibility is settled before fitHeight, since the layout leaves hidden widgets out of
        // its size.
        m_list->setVisible(!empty);
        m_emptyState->setVisible(empty);
        fitHeight();
    }
}

// A new row is created as the last child whatever its place on screen, so the order is handed over
// again after each layout: the rows from top to bottom, with the options button above them and the
// error button and maker link below.
void MixerView::orderAsShown()
{
    QList<QWidget *> rows;
    for (const QString &id : std::as_const(m_rowOrder)) {
        rows << m_rows.value(id);
    }
    ShownOrder::apply(rows, m_optionsButton,
                      {m_errorButton, m_footer->findChild<QPushButton *>(QStringLiteral("makerLink"))});
}

// Climbs from the focused control to the row that holds it, so that the row can be passed along
// with the control. If no AppVolumeRow is found on the way up, row ends as null.
void MixerView::revealInList(QWidget *control)
{
    QWidget *row = control;
    while (row != nullptr && qobject_cast<AppVolumeRow *>(row) == nullptr) {
        row = row->parentWidget();
    }
    ShownOrder::reveal(m_list, row, control);
}

void MixerView::updateActivity()
{
    m_activity->setText(activitySummary(m_mixer.audibleAppCount()));
    setTextColour(m_activity, m_mixer.hasAudibleApps() ? Palette::asText(Palette::green(palette()), palette())
                                                       : Palette::secondary(palette()));
}

void MixerView::updateErrorCard()
{
    // A null string means no error; an empty one is still an error and shows the card.
    const bool hasError = !m_mixer.lastError().isNull();
    // A null error clears the old message.
    m_errorMessage->setText(m_mixer.lastError());
    // The button is offered only where the mixer can open the settings; the message is shown
    // either way.
    m_errorButton->setVisible(AudioMixer::canOpenPrivacySettings());
    m_errorDivider->setVisible(hasError);
    m_errorCard->setVisible(hasError);
    fitHeight();
}

void MixerView::setHeightLimit(int height)
{
    if (height != m_heightLimit) {
        m_heightLimit = height;
        fitHeight();
    }
}

// More than a measurement: the list keeps the height it is given, so the last call decides. The
// root layout is invalidated to drop its cached sizes, and wrapped labels make it answer by width.
int MixerView::heightWithList(int listHeight)
{
    m_list->setFixedHeight(listHeight);
    m_root->invalidate();
    return m_root->hasHeightForWidth() ? m_root->totalHeightForWidth(width())
                                       : m_root->totalSizeHint().height();
}

void MixerView::fitHeight()
{
    // The list is as tall as its rows, up to the cap and to what the height limit leaves it (at least one
    // row's height); taller content scrolls. The rows' width is the scroll area's to set (the viewport's):
    // sized to their hint here while the panel is closed, they would keep the narrower width when the panel
    // opens at an unchanged size.
    const int rowsHeight = m_listLayout->totalSizeHint().height();
    int listHeight = qMin(rowsHeight, Typography::scaled(kListMaximumHeight));
    int height = heightWithList(listHeight);
    // isVisibleTo also holds while the panel itself is closed, as long as the list is not hidden
    // in it. With the empty state showing, the list takes no room and shrinking it would gain
    // nothing.
    if (m_heightLimit > 0 && height > m_heightLimit && m_list->isVisibleTo(this)) {
        // Capped by the rows' own height, so a list shorter than the minimum is not stretched to
        // it.
        const int oneRow = qMin(rowsHeight, Typography::scaled(kListMinimumHeight));
        // Takes the excess off the list. At scale 1, with 600 of rows and 120 of other parts, the
        // list starts at 440 and the panel at 560; a limit of 500 cuts the list to 380. A limit of
        // 150 would leave 30, so the list stays at 64 and the panel at 184: the one-row minimum
        // wins over the limit.
        listHeight = qMax(oneRow, listHeight - (height - m_heightLimit));
        height = heightWithList(listHeight);
    }
    // Sent directly and not posted, so the scroll area has adjusted its content and scroll range
    // before the panel takes its new height.
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(m_list, &relayout);
    setFixedHeight(height);
}

// Runs at each opening, so the focus returns to the panel even if a control had it last time. The
// launch-at-login values are reloaded before the menu is rebuilt from them.
void MixerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
    m_mixer.refresh();
    reloadLaunchAtLogin();
    rebuildOptionsMenu();
}

void MixerView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive during construction. The footer is the last part built that
    // applyColours needs, so a null m_footer means some members may still be null; the constructor
    // calls applyColours itself later.
    if (event->type() == QEvent::PaletteChange && m_footer != nullptr) {
        applyColours();
    }
}
