#include "AppVolumeRow.h"

#include "AppIconTile.h"
#include "AudioMixer.h"
#include "ContainerAccessible.h"
#include "Decoration.h"
#include "ElidedLabel.h"
#include "FocusStyle.h"
#include "LevelMeter.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "StatusDot.h"
#include "Symbols.h"
#include "ToggleButton.h"
#include "Typography.h"
#include "VolumeSlider.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kSymbolSizePx = 12;   // mute and reset symbols, at the 96-dpi reference
constexpr int kMuteFrameWidth = 16; // the mute button's fixed width, at the 96-dpi reference

QString sliderStyleSheet(const QPalette &palette)
{
    const QColor groove = Palette::withOpacity(Palette::secondary(palette), 0.25);
    const QColor filled = palette.color(QPalette::Highlight);
    const QColor handle = Palette::isDark(palette) ? QColor(0xE8, 0xE8, 0xEA) : QColor(Qt::white);
    const QColor border = Palette::withOpacity(Palette::primary(palette), 0.30);
    // With keyboard focus the whole slider gets a ring in the focus colour (a ring on the handle alone was
    // a thin outline that was hard to find), and the handle one too, two pixels wide so that it stands out
    // from the handle's own hairline. The transparent ring keeps the groove in place when focus comes.
    return QStringLiteral(
               "QSlider { border: 2px solid transparent; border-radius: 8px; }"
               "QSlider:focus { border-color: %5; }"
               "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
               "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
               "QSlider::handle:horizontal { width: 12px; height: 12px; margin: -4px 0;"
               " border-radius: 6px; background: %3; border: 1px solid %4; }"
               "QSlider::handle:horizontal:focus { width: 10px; height: 10px; border: 2px solid %5; }")
        .arg(groove.name(QColor::HexArgb), filled.name(QColor::HexArgb), handle.name(QColor::HexArgb),
             border.name(QColor::HexArgb), FocusStyle::ringColour(palette).name(QColor::HexArgb));
}

// Qt announces every call of these as a change, also one that sets the same text: a slider step that
// re-applies the row would have a reader hear each control's name again.
void setAccessibleNameIfChanged(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name) {
        widget->setAccessibleName(name);
    }
}

void setAccessibleDescriptionIfChanged(QWidget *widget, const QString &description)
{
    if (widget->accessibleDescription() != description) {
        widget->setAccessibleDescription(description);
    }
}

void setSymbolButtonLook(QToolButton *button)
{
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(Typography::scaled(kSymbolSizePx), Typography::scaled(kSymbolSizePx)));
    // Plain: just the symbol, no bezel even on hover (the style sheet comes with the colours).
    button->setFocusPolicy(Qt::TabFocus);
}

template <typename Button = QToolButton> Button *makeSymbolButton(QWidget *parent)
{
    auto *button = new Button(parent);
    setSymbolButtonLook(button);
    return button;
}

} // namespace

AppVolumeRow::AppVolumeRow(AudioMixer &mixer, AppVolumeEntry entry, QWidget *parent)
    : QWidget(parent), m_mixer(mixer), m_entry(std::move(entry))
{
    setObjectName(QStringLiteral("appVolumeRow"));
    // One item of the app list to a reader, named after its app ("Cadence Music, 3 of 9").
    Decoration::install();
    ContainerAccessible::setRole(this, QAccessible::ListItem);
    buildLayout();
    applyColours();
    applyIcon();
    applyEntry();
    connect(&m_mixer, &AudioMixer::allowVolumeBoostChanged, this, &AppVolumeRow::applyEntry);
    connect(&m_mixer, &AudioMixer::levelsChanged, this, &AppVolumeRow::applyLevel);
}

void AppVolumeRow::applyLevel()
{
    const AppLevel now = m_mixer.levelOf(m_entry.id);
    const AppLevel shown{m_entry.level, m_entry.isAudible, m_entry.isLimiting};
    if (now == shown) {
        return;
    }
    m_entry.level = now.level;
    m_entry.isAudible = now.isAudible;
    m_entry.isLimiting = now.isLimiting;
    if (now.isLimiting != shown.isLimiting) {
        applyLowered();
    }
    applyActivity();
}

void AppVolumeRow::setSymbol(QToolButton *button, const QString &symbol, const QColor &tint,
                             bool keepWhenDisabled)
{
    const double scale = devicePixelRatioF();
    if (button->property("symbol").toString() == symbol && button->property("tint").value<QColor>() == tint &&
        button->property("symbolScale").toDouble() == scale &&
        button->property("symbolSize").toInt() == button->iconSize().width() && !button->icon().isNull()) {
        return; // a drag of the slider changes none of them on most ticks
    }
    const QPixmap pixmap = Symbols::tinted(symbol, button->iconSize().width(), tint, scale);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    if (keepWhenDisabled) {
        // The same drawing when disabled: the tint already says so, the style must not fade it further.
        icon.addPixmap(pixmap, QIcon::Disabled);
    }
    button->setIcon(icon);
    button->setProperty("symbol", symbol);
    button->setProperty("tint", tint);
    button->setProperty("symbolScale", scale);
    button->setProperty("symbolSize", button->iconSize().width());
}

void AppVolumeRow::setToolTipIfChanged(QWidget *widget, const QString &text)
{
    if (widget->toolTip() != text) {
        widget->setToolTip(text);
    }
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

QString AppVolumeRow::statusText(bool isAudible, bool isMuted)
{
    if (isMuted) {
        return tr("Muted");
    }
    return isAudible ? tr("Making sound") : tr("Audio session idle");
}

QString AppVolumeRow::volumeText(int percent)
{
    return tr("%1 percent").arg(percent);
}

QString AppVolumeRow::defaultOutputText()
{
    return tr("Default output");
}

void AppVolumeRow::buildLayout()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 9, 16, 9);
    column->setSpacing(7);

    // Top line: icon, name over status, spacer, percent.
    auto *top = new QHBoxLayout;
    top->setSpacing(9);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setFixedSize(Typography::scaled(AppIconTile::kSize), Typography::scaled(AppIconTile::kSize));
    Decoration::mark(m_icon); // the name beside it says which app this is
    top->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_name = new ElidedLabel(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setFont(Typography::system(13, QFont::Medium));
    titles->addWidget(m_name);
    auto *statusLine = new QHBoxLayout;
    statusLine->setSpacing(5);
    m_statusDot = new StatusDot(Typography::scaled(5), this);
    m_statusDot->setObjectName(QStringLiteral("statusDot"));
    Decoration::mark(m_statusDot); // the status text beside it says the same
    statusLine->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setFont(Typography::system(9.5));
    statusLine->addWidget(m_status, 0, Qt::AlignVCenter);
    m_lowered = new QLabel(this);
    m_lowered->setObjectName(QStringLiteral("lowered"));
    m_lowered->setFont(Typography::system(9.5));
    m_lowered->setVisible(false);
    statusLine->addWidget(m_lowered, 0, Qt::AlignVCenter);
    m_limited = new QLabel(this);
    m_limited->setObjectName(QStringLiteral("limited"));
    m_limited->setFont(Typography::system(9.5));
    m_limited->setVisible(false);
    statusLine->addWidget(m_limited, 0, Qt::AlignVCenter);
    m_outputName = new ElidedLabel(this);
    m_outputName->setObjectName(QStringLiteral("outputName"));
    m_outputName->setFont(Typography::system(9.5));
    statusLine->addWidget(m_outputName, 1, Qt::AlignVCenter);
    m_statusLine = statusLine;
    titles->addLayout(statusLine);
    top->addLayout(titles, 1);

    m_percent = new QLabel(this);
    m_percent->setObjectName(QStringLiteral("percent"));
    QFont percentFont = Typography::system(11, QFont::Medium);
    m_percent->setFont(percentFont);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits of the usual UI fonts are tabular already; a fixed minimum width for "100%" keeps the text from
    // moving as the number changes.
    m_percent->setMinimumWidth(QFontMetrics(percentFont).horizontalAdvance(QStringLiteral("100%")));
    top->addWidget(m_percent, 0, Qt::AlignVCenter);
    column->addLayout(top);

    m_meter = new LevelMeter(this);
    m_meter->setObjectName(QStringLiteral("levelMeter"));
    column->addWidget(m_meter);

    // Control line: mute, slider, reset.
    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    m_mute = makeSymbolButton<ToggleButton>(this);
    m_mute->setObjectName(QStringLiteral("mute"));
    m_mute->setFixedWidth(Typography::scaled(kMuteFrameWidth));
    controls->addWidget(m_mute, 0, Qt::AlignVCenter);
    connect(m_mute, &QToolButton::clicked, this, [this] {
        m_mixer.toggleMute(m_entry.id);
        // The click flipped the toggle; it shows the entry's state, whatever the mixer made of it.
        m_mute->setChecked(isMuted(m_entry.volume));
    });

    m_slider = new VolumeSlider(this);
    m_slider->setObjectName(QStringLiteral("volume"));
    m_slider->setRange(0, kSliderMaximum);
    m_slider->setSingleStep(10);
    m_slider->setPageStep(100);
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setFixedHeight(Typography::scaled(16));
    controls->addWidget(m_slider, 1, Qt::AlignVCenter);
    connect(m_slider, &QSlider::valueChanged, this, &AppVolumeRow::onSliderMoved);

    m_reset = makeSymbolButton(this);
    m_reset->setObjectName(QStringLiteral("reset"));
    controls->addWidget(m_reset, 0, Qt::AlignVCenter);
    connect(m_reset, &QToolButton::clicked, this, [this] { m_mixer.setVolume(1.0F, m_entry.id); });

    // The output picker: a menu of "Default output" and every output device, filled as it opens.
    m_output = makeSymbolButton(this);
    m_output->setObjectName(QStringLiteral("output"));
    m_output->setPopupMode(QToolButton::InstantPopup);
    m_outputMenu = new QMenu(m_output);
    m_outputMenu->setObjectName(QStringLiteral("outputMenu"));
    m_output->setMenu(m_outputMenu);
    connect(m_outputMenu, &QMenu::aboutToShow, this, &AppVolumeRow::fillOutputMenu);
    controls->addWidget(m_output, 0, Qt::AlignVCenter);
    // The row's context menu is the same menu (also from the keyboard's menu key on any of its controls).
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_outputMenu->popup(mapToGlobal(at)); });
    column->addLayout(controls);
}

void AppVolumeRow::setEntry(const AppVolumeEntry &entry)
{
    const bool iconChanged = entry.icon != m_entry.icon || entry.isSystemSounds != m_entry.isSystemSounds;
    // A meter pass changes only the level: the controls stay as they are (bit-for-bit equal volume).
    const bool controlsChanged =
        entry.name != m_entry.name ||
        std::bit_cast<std::uint32_t>(entry.volume) != std::bit_cast<std::uint32_t>(m_entry.volume);
    const bool outputChanged = entry.output != m_entry.output || entry.outputName != m_entry.outputName;
    const bool loweredChanged =
        entry.isLowered != m_entry.isLowered || entry.isLimiting != m_entry.isLimiting;
    m_entry = entry;
    if (iconChanged) {
        applyIcon();
    }
    if (outputChanged && !controlsChanged) {
        applyOutput();
    }
    if (loweredChanged && !controlsChanged) {
        applyLowered();
    }
    if (controlsChanged) {
        applyEntry();
    } else {
        applyActivity();
    }
}

void AppVolumeRow::onSliderMoved(int value)
{
    if (m_updatingSlider) {
        return;
    }
    m_mixer.setVolume(VolumeSlider::volumeAt(value), m_entry.id);
}

void AppVolumeRow::applyIcon()
{
    m_icon->setPixmap(AppIconTile::render(m_entry.isSystemSounds, m_entry.icon, AppIconTile::kPanelStyle,
                                          palette(), devicePixelRatioF(), m_icon->width()));
}

void AppVolumeRow::applyEntry()
{
    const QPalette &pal = palette();
    const bool muted = isMuted(m_entry.volume);
    const bool full = isAtFullVolume(m_entry.volume);
    const int pct = percent(m_entry.volume);
    const QString &name = m_entry.name;

    m_name->setText(name);
    setAccessibleNameIfChanged(this, name);
    applyActivity();
    m_percent->setText(QStringLiteral("%1%").arg(pct));
    // A boosted volume in the accent of the boost, so that 150% does not read like 15%.
    const bool boosted = m_mixer.allowVolumeBoost() && m_entry.volume > 1.0F;
    QPalette percentText = pal;
    percentText.setColor(QPalette::WindowText, boosted ? Palette::orange(pal) : Palette::secondary(pal));
    m_percent->setPalette(percentText);
    m_percent->setProperty("boosted", boosted);

    const QString muteSymbol =
        muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill");
    const QColor muteTint = muted ? Palette::asSymbol(Palette::orange(pal), pal) : Palette::secondary(pal);
    setSymbol(m_mute, muteSymbol, muteTint, false);
    setToolTipIfChanged(m_mute, muted ? tr("Unmute") : tr("Mute"));
    // One name; a reader hears the state as the toggle's "pressed".
    m_mute->setChecked(muted);
    setAccessibleNameIfChanged(m_mute, tr("Mute %1").arg(name));

    // A shorter range clamps the slider's value: that is no volume the user chose.
    m_updatingSlider = true;
    m_slider->setBoostAllowed(m_mixer.allowVolumeBoost());
    m_updatingSlider = false;
    const int sliderValue = m_slider->boostAllowed() ? m_slider->positionFor(m_entry.volume)
                            : std::isfinite(m_entry.volume)
                                ? qBound(0, qRound(m_entry.volume * kSliderMaximum), kSliderMaximum)
                                : 0;
    if (m_slider->value() != sliderValue && !m_slider->isSliderDown()) {
        m_updatingSlider = true;
        m_slider->setValue(sliderValue);
        m_updatingSlider = false;
    }
    setAccessibleNameIfChanged(m_slider, tr("%1 volume").arg(name));
    m_slider->setAccessibleValueText(volumeText(pct));
    setAccessibleNameIfChanged(m_meter, tr("%1 level").arg(name));

    // Greyed when there is nothing to reset, yet still to be made out (3:1) on the panel.
    const QColor resetTint = full ? Palette::asSymbol(Palette::withOpacity(Palette::gray(pal), 0.35), pal)
                                  : Palette::secondary(pal);
    setSymbol(m_reset, QStringLiteral("arrow.counterclockwise"), resetTint, true);
    m_reset->setEnabled(!full);
    setToolTipIfChanged(m_reset, plainToolTip(tr("Reset %1 to 100%").arg(name)));
    setAccessibleNameIfChanged(m_reset, tr("Reset %1 volume").arg(name));
    applyOutput();
    applyLowered();
}

void AppVolumeRow::applyLowered()
{
    const bool lowered = m_entry.isLowered;
    m_lowered->setText(lowered ? QStringLiteral("\u00B7 ") + tr("lowered") : QString());
    m_lowered->setToolTip(lowered ? plainToolTip(tr("Lowered while a call is going on")) : QString());
    setAccessibleNameIfChanged(m_lowered,
                               lowered ? tr("%1 is lowered during a call").arg(m_entry.name) : QString());
    m_lowered->setVisible(lowered);
    const bool limited = m_entry.isLimiting;
    m_limited->setText(limited ? QStringLiteral("\u00B7 ") + tr("limited") : QString());
    m_limited->setToolTip(limited ? plainToolTip(tr("Held down so that no peak clips")) : QString());
    setAccessibleNameIfChanged(m_limited,
                               limited ? tr("%1 is held down by the limiter").arg(m_entry.name) : QString());
    m_limited->setVisible(limited);
    placeLowered();
    // The slider keeps the user's volume; a screen reader hears that it plays lower for now.
    QStringList description;
    if (lowered) {
        description << tr("Lowered during a call");
    }
    if (limited) {
        description << tr("Held down by the limiter");
    }
    setAccessibleDescriptionIfChanged(m_slider, description.join(QStringLiteral(", ")));
}

void AppVolumeRow::applyOutput()
{
    const QString &where = m_entry.outputName;
    m_outputName->setText(where.isEmpty() ? QString() : QStringLiteral("\u00B7 ") + where);
    m_outputName->setToolTip(where.isEmpty() ? QString() : plainToolTip(tr("Plays on %1").arg(where)));
    m_outputName->setVisible(!where.isEmpty());
    placeLowered();
    setAccessibleNameIfChanged(m_outputName, where.isEmpty() ? QString() : tr("Plays on %1").arg(where));
    setSymbol(m_output, QStringLiteral("output.card"), Palette::secondary(palette()), false);
    const QString current = where.isEmpty() ? defaultOutputText() : where;
    setToolTipIfChanged(m_output, plainToolTip(tr("Output: %1").arg(current)));
    setAccessibleNameIfChanged(m_output, tr("Output for %1").arg(m_entry.name));
    setAccessibleDescriptionIfChanged(m_output, current);
}

void AppVolumeRow::placeLowered()
{
    // The output's name takes the room left over when it is shown; else the last mark does, so that the
    // marks follow the status text instead of sharing the room with it.
    const bool outputShown = !m_entry.outputName.isEmpty();
    m_statusLine->setStretchFactor(m_lowered, !outputShown && !m_entry.isLimiting ? 1 : 0);
    m_statusLine->setStretchFactor(m_limited, !outputShown && m_entry.isLimiting ? 1 : 0);
}

void AppVolumeRow::fillOutputMenu()
{
    m_outputMenu->clear();
    auto *group = new QActionGroup(m_outputMenu);
    group->setExclusive(true);
    const auto addChoice = [&](const QString &text, const QString &uid, bool enabled) {
        QAction *action = m_outputMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(uid == m_entry.output);
        action->setEnabled(enabled);
        action->setData(uid);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, uid] { m_mixer.setOutput(uid, m_entry.id); });
    };
    addChoice(defaultOutputText(), QString(), true);
    m_outputMenu->addSeparator();
    bool chosenListed = m_entry.output.isEmpty();
    for (const AudioOutput &output : m_mixer.outputs()) {
        addChoice(output.name, output.uid, true);
        chosenListed = chosenListed || output.uid == m_entry.output;
    }
    if (!chosenListed) {
        // The chosen output is not there now: kept, and shown, until the user picks another.
        addChoice(tr("%1 (not connected)").arg(m_entry.output), m_entry.output, false);
    }

    m_outputMenu->addSeparator();
    // An app that plays with the communication role is a call app anyway: shown ticked, not to be unticked.
    const bool marked = m_mixer.isMarkedCallApp(m_entry.id);
    QAction *callApp = m_outputMenu->addAction(tr("Treat as a call app"));
    callApp->setObjectName(QStringLiteral("callAppItem"));
    callApp->setCheckable(true);
    callApp->setChecked(marked || m_entry.isCallApp);
    callApp->setEnabled(marked || !m_entry.isCallApp);
    connect(callApp, &QAction::triggered, this,
            [this](bool checked) { m_mixer.setCallApp(checked, m_entry.id); });
    QAction *shortcut = m_outputMenu->addAction(tr("Add shortcut\u2026"));
    shortcut->setObjectName(QStringLiteral("addShortcutItem"));
    connect(shortcut, &QAction::triggered, this, [this] { emit addShortcutRequested(m_entry.id); });
}

void AppVolumeRow::applyActivity()
{
    // A muted app keeps its meter (it is still playing) but says it is muted.
    m_status->setText(statusText(m_entry.isAudible, isMuted(m_entry.volume)));
    m_statusDot->setColor(m_entry.isAudible ? Palette::green(palette())
                                            : Palette::withOpacity(Palette::secondary(palette()), 0.35));
    m_meter->setLevel(m_entry.level, m_entry.isAudible);
}

void AppVolumeRow::applyColours()
{
    QPalette secondaryText = palette();
    secondaryText.setColor(QPalette::WindowText, Palette::secondary(palette()));
    m_status->setPalette(secondaryText);
    m_percent->setPalette(secondaryText);
    m_slider->setStyleSheet(sliderStyleSheet(palette()));
    // Plain symbol buttons with a ring while they have keyboard focus.
    m_mute->setStyleSheet(FocusStyle::plainButton("QToolButton", palette()));
    m_reset->setStyleSheet(FocusStyle::plainButton("QToolButton", palette()));
    m_output->setStyleSheet(FocusStyle::plainButton("QToolButton", palette()));
    m_outputName->setPalette(secondaryText);
    QPalette loweredText = palette();
    loweredText.setColor(QPalette::WindowText, Palette::asText(Palette::orange(palette()), palette()));
    m_lowered->setPalette(loweredText);
    m_limited->setPalette(loweredText);
}

void AppVolumeRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_name != nullptr) {
        applyColours();
        applyIcon();
        applyEntry();
    }
}
