#include "AppVolumeRow.h"

#include "AppIconTile.h"
#include "AudioMixer.h"
#include "ElidedLabel.h"
#include "LevelMeter.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "StatusDot.h"
#include "Symbols.h"
#include "Typography.h"
#include "VolumeSlider.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QToolButton>

#include <cmath>
#include <cstring>

namespace {

constexpr int kSymbolSizePx = 12;   // mute and reset symbols
constexpr int kMuteFrameWidth = 16; // the mute button's fixed width

QString sliderStyleSheet(const QPalette &palette)
{
    const QColor groove = Palette::withOpacity(Palette::secondary(palette), 0.25);
    const QColor filled = palette.color(QPalette::Highlight);
    const QColor handle = Palette::isDark(palette) ? QColor(0xE8, 0xE8, 0xEA) : QColor(Qt::white);
    const QColor border = Palette::withOpacity(Palette::primary(palette), 0.30);
    return QStringLiteral("QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                          "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                          "QSlider::handle:horizontal { width: 12px; height: 12px; margin: -4px 0;"
                          " border-radius: 6px; background: %3; border: 1px solid %4; }")
        .arg(groove.name(QColor::HexArgb), filled.name(QColor::HexArgb), handle.name(QColor::HexArgb),
             border.name(QColor::HexArgb));
}

QToolButton *makeSymbolButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(kSymbolSizePx, kSymbolSizePx));
    button->setFocusPolicy(Qt::TabFocus);
    // Plain: just the symbol, no bezel even on hover.
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    return button;
}

} // namespace

AppVolumeRow::AppVolumeRow(AudioMixer &mixer, const AppVolumeEntry &entry, QWidget *parent)
    : QWidget(parent), mixer_(mixer), entry_(entry)
{
    setObjectName(QStringLiteral("appVolumeRow"));
    buildLayout();
    applyColours();
    applyIcon();
    applyEntry();
}

bool AppVolumeRow::isMuted(float volume)
{
    return volume <= 0.001F;
}

bool AppVolumeRow::isAtFullVolume(float volume)
{
    return volume == 1.0F;
}

int AppVolumeRow::percent(float volume)
{
    const float scaled = volume * 100.0F;
    if (!std::isfinite(scaled)) {
        return 0;
    }
    // std::round rounds halves away from zero, in float.
    return static_cast<int>(std::round(scaled));
}

QString AppVolumeRow::statusText(bool isAudible)
{
    return isAudible ? tr("Making sound") : tr("Audio session idle");
}

void AppVolumeRow::buildLayout()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 9, 16, 9);
    column->setSpacing(7);

    // Top line: icon, name over status, spacer, percent.
    auto *top = new QHBoxLayout;
    top->setSpacing(9);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("icon"));
    icon_->setFixedSize(AppIconTile::kSize, AppIconTile::kSize);
    top->addWidget(icon_, 0, Qt::AlignVCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    name_ = new ElidedLabel(this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setFont(Typography::system(13, QFont::Medium));
    titles->addWidget(name_);
    auto *statusLine = new QHBoxLayout;
    statusLine->setSpacing(5);
    statusDot_ = new StatusDot(5, this);
    statusDot_->setObjectName(QStringLiteral("statusDot"));
    statusLine->addWidget(statusDot_, 0, Qt::AlignVCenter);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setFont(Typography::system(9.5));
    statusLine->addWidget(status_, 1, Qt::AlignVCenter);
    titles->addLayout(statusLine);
    top->addLayout(titles, 1);

    percent_ = new QLabel(this);
    percent_->setObjectName(QStringLiteral("percent"));
    QFont percentFont = Typography::system(11, QFont::Medium);
    percent_->setFont(percentFont);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits of the usual UI fonts are tabular already; a fixed minimum width for "100%" keeps the text from
    // moving as the number changes.
    percent_->setMinimumWidth(QFontMetrics(percentFont).horizontalAdvance(QStringLiteral("100%")));
    top->addWidget(percent_, 0, Qt::AlignVCenter);
    column->addLayout(top);

    meter_ = new LevelMeter(this);
    meter_->setObjectName(QStringLiteral("levelMeter"));
    column->addWidget(meter_);

    // Control line: mute, slider, reset.
    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    mute_ = makeSymbolButton(this);
    mute_->setObjectName(QStringLiteral("mute"));
    mute_->setFixedWidth(kMuteFrameWidth);
    controls->addWidget(mute_, 0, Qt::AlignVCenter);
    connect(mute_, &QToolButton::clicked, this, [this] { mixer_.toggleMute(entry_.id); });

    slider_ = new VolumeSlider(this);
    slider_->setObjectName(QStringLiteral("volume"));
    slider_->setRange(0, kSliderMaximum);
    slider_->setSingleStep(10);
    slider_->setPageStep(100);
    slider_->setTickPosition(QSlider::NoTicks);
    slider_->setFixedHeight(16);
    controls->addWidget(slider_, 1, Qt::AlignVCenter);
    connect(slider_, &QSlider::valueChanged, this, &AppVolumeRow::onSliderMoved);

    reset_ = makeSymbolButton(this);
    reset_->setObjectName(QStringLiteral("reset"));
    controls->addWidget(reset_, 0, Qt::AlignVCenter);
    connect(reset_, &QToolButton::clicked, this, [this] { mixer_.setVolume(1.0F, entry_.id); });
    column->addLayout(controls);
}

void AppVolumeRow::setEntry(const AppVolumeEntry &entry)
{
    const bool iconChanged = entry.icon != entry_.icon || entry.isSystemSounds != entry_.isSystemSounds;
    // A meter pass changes only the level: the controls stay as they are (bit-for-bit equal volume).
    const bool controlsChanged =
        entry.name != entry_.name || std::memcmp(&entry.volume, &entry_.volume, sizeof(float)) != 0;
    entry_ = entry;
    if (iconChanged) {
        applyIcon();
    }
    if (controlsChanged) {
        applyEntry();
    } else {
        applyActivity();
    }
}

void AppVolumeRow::onSliderMoved(int value)
{
    if (updatingSlider_) {
        return;
    }
    mixer_.setVolume(static_cast<float>(value) / static_cast<float>(kSliderMaximum), entry_.id);
}

void AppVolumeRow::applyIcon()
{
    icon_->setPixmap(AppIconTile::render(entry_.isSystemSounds, entry_.icon, AppIconTile::kPanelStyle,
                                         palette(), devicePixelRatioF()));
}

void AppVolumeRow::applyEntry()
{
    const QPalette &pal = palette();
    const bool muted = isMuted(entry_.volume);
    const bool full = isAtFullVolume(entry_.volume);
    const int pct = percent(entry_.volume);
    const QString &name = entry_.name;

    name_->setText(name);
    applyActivity();
    percent_->setText(QStringLiteral("%1%").arg(pct));

    const QString muteSymbol =
        muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill");
    const QColor muteTint = muted ? Palette::orange(pal) : Palette::secondary(pal);
    mute_->setIcon(Symbols::tinted(muteSymbol, kSymbolSizePx, muteTint, devicePixelRatioF()));
    mute_->setProperty("symbol", muteSymbol);
    mute_->setProperty("tint", muteTint);
    mute_->setToolTip(muted ? tr("Unmute") : tr("Mute"));
    mute_->setAccessibleName(muted ? tr("Unmute ") + name : tr("Mute ") + name);

    const int sliderValue =
        std::isfinite(entry_.volume) ? qBound(0, qRound(entry_.volume * kSliderMaximum), kSliderMaximum) : 0;
    if (slider_->value() != sliderValue && !slider_->isSliderDown()) {
        updatingSlider_ = true;
        slider_->setValue(sliderValue);
        updatingSlider_ = false;
    }
    slider_->setAccessibleName(name + tr(" volume"));
    slider_->setAccessibleValueText(QString::number(pct) + tr(" percent"));

    const QColor resetTint = full ? Palette::withOpacity(Palette::gray(pal), 0.35) : Palette::secondary(pal);
    // The same drawing when disabled: the grey tint already says so, the style must not fade it further.
    QIcon resetIcon;
    const QPixmap resetPixmap = Symbols::tinted(QStringLiteral("arrow.counterclockwise"), kSymbolSizePx,
                                                resetTint, devicePixelRatioF());
    resetIcon.addPixmap(resetPixmap, QIcon::Normal);
    resetIcon.addPixmap(resetPixmap, QIcon::Disabled);
    reset_->setIcon(resetIcon);
    reset_->setProperty("tint", resetTint);
    reset_->setEnabled(!full);
    reset_->setToolTip(plainToolTip(tr("Reset ") + name + tr(" to 100%")));
    reset_->setAccessibleName(tr("Reset ") + name + tr(" volume"));
}

void AppVolumeRow::applyActivity()
{
    status_->setText(statusText(entry_.isAudible));
    statusDot_->setColor(entry_.isAudible ? Palette::green(palette())
                                          : Palette::withOpacity(Palette::secondary(palette()), 0.35));
    meter_->setLevel(entry_.level, entry_.isAudible);
}

void AppVolumeRow::applyColours()
{
    QPalette secondaryText = palette();
    secondaryText.setColor(QPalette::WindowText, Palette::secondary(palette()));
    status_->setPalette(secondaryText);
    percent_->setPalette(secondaryText);
    slider_->setStyleSheet(sliderStyleSheet(palette()));
}

void AppVolumeRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && name_ != nullptr) {
        applyColours();
        applyIcon();
        applyEntry();
    }
}
