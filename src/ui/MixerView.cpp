#include "MixerView.h"

#include "AppVolumeRow.h"
#include "AudioMixer.h"
#include "BuildConfig.h"
#include "Divider.h"
#include "Palette.h"
#include "Symbols.h"
#include "Typography.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>

#include <exception>

namespace {

constexpr int kDividerInset = 14;

void setTextColour(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

} // namespace

MixerView::MixerView(AudioMixer &mixer, LaunchAtLoginControl launchAtLogin, QWidget *parent)
    : QWidget(parent), mixer_(mixer), launchAtLoginControl_(std::move(launchAtLogin))
{
    setObjectName(QStringLiteral("mixerView"));
    setWindowTitle(QStringLiteral("Brisvel"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);

    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    root_->addWidget(buildHeader());
    root_->addWidget(new Divider(kDividerInset, this));

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("appList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->viewport()->setAutoFillBackground(false);
    listContent_ = new QWidget(list_);
    listContent_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(0, 4, 0, 4);
    listLayout_->setSpacing(0);
    list_->setWidget(listContent_);
    root_->addWidget(list_);

    emptyState_ = buildEmptyState();
    root_->addWidget(emptyState_);

    errorDivider_ = new Divider(kDividerInset, this);
    errorDivider_->setObjectName(QStringLiteral("errorDivider"));
    root_->addWidget(errorDivider_);
    errorCard_ = buildErrorCard();
    root_->addWidget(errorCard_);

    root_->addWidget(new Divider(kDividerInset, this));
    footer_ = buildFooter();
    root_->addWidget(footer_);

    // Kept for the panel's lifetime and also added to the panel itself, so Ctrl+Q works while the panel has
    // focus and not only while its menu is open.
    quitAction_ = new QAction(tr("Quit Brisvel"), this);
    quitAction_->setObjectName(QStringLiteral("quitItem"));
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(quitAction_);
    // The mixer releases its taps from its own aboutToQuit handler; nothing else happens first.
    connect(quitAction_, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    launchAtLogin_ = launchAtLoginControl_.isEnabled();
    launchAtLoginDetail_ = launchAtLoginControl_.statusDetail();

    connect(&mixer_, &AudioMixer::entriesChanged, this, &MixerView::syncRows);
    connect(&mixer_, &AudioMixer::hasAudibleAppsChanged, this, &MixerView::updateActivity);
    connect(&mixer_, &AudioMixer::audibleAppCountChanged, this, &MixerView::updateActivity);
    connect(&mixer_, &AudioMixer::lastErrorChanged, this, &MixerView::updateErrorCard);
    connect(&mixer_, &AudioMixer::outputDeviceNameChanged, this, [this] {
        if (optionsMenu_->isVisible()) {
            rebuildOptionsMenu();
        }
    });

    applyColours();
    rebuildOptionsMenu();
    syncRows();
    updateActivity();
    updateErrorCard();
}

QString MixerView::activitySummary(int audibleAppCount)
{
    if (audibleAppCount == 0) {
        return QStringLiteral("Listening for app audio");
    }
    if (audibleAppCount == 1) {
        return QStringLiteral("1 app making sound");
    }
    return QString::number(audibleAppCount) + QStringLiteral(" apps making sound");
}

QString MixerView::launchAtLoginLabel(int loginItemStatus)
{
    return loginItemStatus == LaunchAtLoginControl::kStatusNotFound ? tr("Launch at Login (Preview)")
                                                                    : tr("Launch at Login");
}

QWidget *MixerView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 14, 16, 10);
    row->setSpacing(12);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    title_ = new QLabel(tr("Volume Mixer"), header);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(Typography::system(15, QFont::DemiBold));
    titles->addWidget(title_);
    activity_ = new QLabel(header);
    activity_->setObjectName(QStringLiteral("activity"));
    activity_->setFont(Typography::system(11));
    titles->addWidget(activity_);
    row->addLayout(titles);
    row->addStretch(1);

    optionsButton_ = new QToolButton(header);
    optionsButton_->setObjectName(QStringLiteral("options"));
    optionsButton_->setAutoRaise(true);
    optionsButton_->setIconSize(QSize(16, 16));
    optionsButton_->setPopupMode(QToolButton::InstantPopup);
    optionsButton_->setAccessibleName(tr("Volume Mixer options"));
    optionsButton_->setToolTip(tr("Volume Mixer options"));
    // Borderless, without the drop-down arrow.
    optionsButton_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"));
    optionsMenu_ = new QMenu(this);
    optionsMenu_->setObjectName(QStringLiteral("optionsMenu"));
    // Also the tray's context menu, which opens without the panel: read the launch-at-login state afresh.
    connect(optionsMenu_, &QMenu::aboutToShow, this, [this] {
        reloadLaunchAtLogin();
        rebuildOptionsMenu();
    });
    optionsButton_->setMenu(optionsMenu_);
    row->addWidget(optionsButton_, 0, Qt::AlignTop);
    return header;
}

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
    symbol->setFixedSize(24, 24);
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
    symbol->setFixedSize(11, 11);
    titleRow->addWidget(symbol, 0, Qt::AlignVCenter);
    auto *title = new QLabel(tr("Audio access needed"), card);
    title->setObjectName(QStringLiteral("errorTitle"));
    title->setFont(Typography::caption(QFont::DemiBold));
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    errorMessage_ = new QLabel(card);
    errorMessage_->setObjectName(QStringLiteral("errorMessage"));
    errorMessage_->setTextFormat(Qt::PlainText);
    errorMessage_->setWordWrap(true);
    errorMessage_->setFont(Typography::caption());
    column->addWidget(errorMessage_);

    errorButton_ = new QPushButton(tr("Open Sound Settings"), card);
    errorButton_->setObjectName(QStringLiteral("errorButton"));
    errorButton_->setFlat(true);
    errorButton_->setCursor(Qt::PointingHandCursor);
    errorButton_->setFont(Typography::caption(QFont::DemiBold));
    errorButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(errorButton_, &QPushButton::clicked, &mixer_, &AudioMixer::openPrivacySettings);
    column->addWidget(errorButton_, 0, Qt::AlignLeft);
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
    symbol->setFixedSize(10, 10);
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
    makerLinkError_ = new QLabel(footer);
    makerLinkError_->setObjectName(QStringLiteral("makerLinkError"));
    makerLinkError_->setTextFormat(Qt::PlainText);
    makerLinkError_->setWordWrap(true);
    makerLinkError_->setFont(Typography::system(10));
    makerLinkError_->hide();
    column->addWidget(makerLinkError_);
    return footer;
}

void MixerView::applyColours()
{
    const QPalette &pal = palette();
    const QColor secondary = Palette::secondary(pal);
    const QColor tertiary = Palette::tertiary(pal);
    const QColor orange = Palette::orange(pal);

    optionsButton_->setIcon(
        Symbols::tinted(QStringLiteral("ellipsis.circle"), 16, secondary, devicePixelRatioF()));
    auto *emptySymbol = emptyState_->findChild<QLabel *>(QStringLiteral("emptySymbol"));
    emptySymbol->setPixmap(
        Symbols::tinted(QStringLiteral("speaker.slash"), 24, tertiary, devicePixelRatioF()));
    setTextColour(emptyState_->findChild<QLabel *>(QStringLiteral("emptyHint")), secondary);

    auto *errorSymbol = errorCard_->findChild<QLabel *>(QStringLiteral("errorSymbol"));
    errorSymbol->setPixmap(
        Symbols::tinted(QStringLiteral("exclamationmark.triangle.fill"), 11, orange, devicePixelRatioF()));
    setTextColour(errorCard_->findChild<QLabel *>(QStringLiteral("errorTitle")), orange);
    setTextColour(errorMessage_, secondary);
    const QColor link = pal.color(QPalette::Link);
    errorButton_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; color: %1; text-align: left; }")
            .arg(link.name()));

    auto *footerSymbol = footer_->findChild<QLabel *>(QStringLiteral("footerSymbol"));
    footerSymbol->setPixmap(
        Symbols::tinted(QStringLiteral("lock.shield"), 10, tertiary, devicePixelRatioF()));
    setTextColour(footer_->findChild<QLabel *>(QStringLiteral("privacyNote")), tertiary);
    footer_->findChild<QPushButton *>(QStringLiteral("makerLink"))
        ->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                            .arg(secondary.name(QColor::HexArgb)));
    setTextColour(makerLinkError_, orange);
    updateActivity();
}

void MixerView::rebuildOptionsMenu()
{
    optionsMenu_->clear();
    QAction *output = optionsMenu_->addAction(QStringLiteral("Output: ") + mixer_.outputDeviceName());
    output->setObjectName(QStringLiteral("outputItem"));
    output->setEnabled(false);
    optionsMenu_->addSeparator();

    QAction *manage = optionsMenu_->addAction(tr("Manage Apps\u2026"));
    manage->setObjectName(QStringLiteral("manageAppsItem"));
    connect(manage, &QAction::triggered, this, &MixerView::manageAppsRequested);

    QAction *login = optionsMenu_->addAction(launchAtLoginLabel(launchAtLoginControl_.loginItemStatus()));
    login->setObjectName(QStringLiteral("launchAtLoginItem"));
    login->setCheckable(true);
    login->setChecked(launchAtLogin_);
    connect(login, &QAction::triggered, this, [this](bool checked) { configureLaunchAtLogin(checked); });

    if (launchAtLoginDetail_) {
        QAction *detail = optionsMenu_->addAction(*launchAtLoginDetail_);
        detail->setObjectName(QStringLiteral("launchAtLoginDetailItem"));
        detail->setEnabled(false);
    }
    if (launchAtLoginError_) {
        QAction *error = optionsMenu_->addAction(*launchAtLoginError_);
        error->setObjectName(QStringLiteral("launchAtLoginErrorItem"));
        error->setEnabled(false);
    }
    optionsMenu_->addSeparator();

    QAction *maker = optionsMenu_->addAction(tr("Zelgrove Studios"));
    maker->setObjectName(QStringLiteral("makerItem"));
    connect(maker, &QAction::triggered, this, &MixerView::openMakerPage);
    if (!makerLinkError_->text().isEmpty()) {
        QAction *error = optionsMenu_->addAction(makerLinkError_->text());
        error->setObjectName(QStringLiteral("makerLinkErrorItem"));
        error->setEnabled(false);
    }

    optionsMenu_->addAction(quitAction_);
}

void MixerView::configureLaunchAtLogin(bool enabled)
{
    try {
        launchAtLoginControl_.setEnabled(enabled);
        launchAtLoginError_.reset();
    } catch (const std::exception &error) {
        launchAtLoginError_ = QString::fromUtf8(error.what());
    }
    // Show what the service reports after the attempt, not what was asked for.
    reloadLaunchAtLogin();
    rebuildOptionsMenu();
}

void MixerView::openMakerPage()
{
    const QUrl url(QString::fromUtf8(BuildConfig::productPage), QUrl::StrictMode);
    // false: no browser or other handler is installed for the link.
    const bool opened = url.isValid() && !url.scheme().isEmpty() && QDesktopServices::openUrl(url);
    makerLinkError_->setText(
        opened ? QString()
               : tr("No program on this computer could open %1.").arg(url.toString(QUrl::FullyEncoded)));
    makerLinkError_->setVisible(!opened);
    rebuildOptionsMenu();
    fitHeight();
}

void MixerView::reloadLaunchAtLogin()
{
    launchAtLogin_ = launchAtLoginControl_.isEnabled();
    launchAtLoginDetail_ = launchAtLoginControl_.statusDetail();
}

QList<AppVolumeRow *> MixerView::rowsInOrder() const
{
    QList<AppVolumeRow *> ordered;
    for (const QString &id : rowOrder_) {
        ordered << rows_.value(id);
    }
    return ordered;
}

void MixerView::syncRows()
{
    const QList<AppVolumeEntry> &entries = mixer_.entries();
    QList<QString> order;
    order.reserve(entries.size());
    bool membershipChanged = false;
    for (const AppVolumeEntry &entry : entries) {
        order << entry.id;
        if (AppVolumeRow *row = rows_.value(entry.id)) {
            row->setEntry(entry);
        } else {
            rows_.insert(entry.id, new AppVolumeRow(mixer_, entry, listContent_));
            membershipChanged = true;
        }
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!order.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = rows_.erase(it);
            membershipChanged = true;
        } else {
            ++it;
        }
    }

    // Only a change of membership or order touches the layout; a level or volume update does not.
    if (membershipChanged || order != rowOrder_ || !listLaidOut_) {
        listLaidOut_ = true;
        rowOrder_ = order;
        while (listLayout_->count() > 0) {
            delete listLayout_->takeAt(0);
        }
        qDeleteAll(rowDividers_);
        rowDividers_.clear();
        for (qsizetype i = 0; i < order.size(); ++i) {
            AppVolumeRow *row = rows_.value(order[i]);
            listLayout_->addWidget(row);
            row->show();
            if (i + 1 < order.size()) {
                auto *divider = new Divider(kDividerInset, listContent_);
                divider->setObjectName(QStringLiteral("rowDivider"));
                rowDividers_ << divider;
                listLayout_->addWidget(divider);
                divider->show();
            }
        }
        const bool empty = order.isEmpty();
        list_->setVisible(!empty);
        emptyState_->setVisible(empty);
        fitHeight();
    }
}

void MixerView::updateActivity()
{
    activity_->setText(activitySummary(mixer_.audibleAppCount()));
    setTextColour(activity_,
                  mixer_.hasAudibleApps() ? Palette::green(palette()) : Palette::secondary(palette()));
}

void MixerView::updateErrorCard()
{
    // A null string means no error; an empty one is still an error and shows the card.
    const bool hasError = !mixer_.lastError().isNull();
    errorMessage_->setText(mixer_.lastError());
    errorButton_->setVisible(mixer_.canOpenPrivacySettings());
    errorDivider_->setVisible(hasError);
    errorCard_->setVisible(hasError);
    fitHeight();
}

void MixerView::fitHeight()
{
    // The list is as tall as its rows, up to the cap; taller content scrolls.
    listContent_->adjustSize();
    const int listHeight = qMin(listLayout_->totalSizeHint().height(), kListMaximumHeight);
    list_->setFixedHeight(listHeight);
    root_->invalidate();
    const int height =
        root_->hasHeightForWidth() ? root_->totalHeightForWidth(kWidth) : root_->totalSizeHint().height();
    setFixedHeight(height);
}

void MixerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    mixer_.refresh();
    reloadLaunchAtLogin();
    rebuildOptionsMenu();
}

void MixerView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && footer_ != nullptr) {
        applyColours();
    }
}
