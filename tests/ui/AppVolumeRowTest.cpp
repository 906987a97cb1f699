// The application row and its level meter with real widgets on a real mixer: what each volume shows, the
// meter's widths, the icon cases, and that the controls reach the mixer with the right arguments.
#include "AppVolumeRow.h"
#include "AppIconTile.h"
#include "LevelMeter.h"
#include "Palette.h"
#include "UiFixture.h"
#include "VolumeSlider.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <vector>

namespace {

struct VolumeCase {
    float volume;
    const char *percentText;
    bool muted;
    bool resetEnabled;
};

class AppVolumeRowTest : public UiFixture {
protected:
    AppVolumeRow &showRow()
    {
        startMixer();
        m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
        m_mixer->refresh();
        m_row = std::make_unique<AppVolumeRow>(*m_mixer, *entry(kMusic));
        m_row->resize(360, m_row->sizeHint().height());
        m_row->show();
        QObject::connect(m_mixer.get(), &AudioMixer::entriesChanged, m_row.get(), [this] {
            if (auto e = entry(kMusic)) {
                m_row->setEntry(*e);
            }
        });
        return *m_row;
    }

    template <typename T> T *child(const char *name)
    {
        return m_row->findChild<T *>(QString::fromLatin1(name));
    }

    std::unique_ptr<AppVolumeRow> m_row;
};

TEST_F(AppVolumeRowTest, ShowsEachVolumeAsTheRowRulesSay)
{
    const VolumeCase cases[] = {
        {1.0F, "100%", false, false},  // full volume: reset disabled
        {0.999F, "100%", false, true}, // reads 100 % but is not exactly 1.0
        {0.125F, "13%", false, true},  // halves away from zero
        {0.375F, "38%", false, true},  {0.0F, "0%", true, true},
        {0.004F, "0%", false, true}, // above the mute threshold
    };
    AppVolumeRow &row = showRow();
    const QPalette &pal = row.palette();
    for (const VolumeCase &c : cases) {
        SCOPED_TRACE(c.volume);
        m_mixer->setVolume(c.volume, kMusic);
        processEvents();
        ASSERT_EQ(row.entry().volume, c.volume);

        EXPECT_EQ(child<QLabel>("percent")->text(), QString::fromLatin1(c.percentText));
        const QString percentNumber = QString::fromLatin1(c.percentText).chopped(1);
        auto *mute = child<QToolButton>("mute");
        EXPECT_EQ(mute->property("symbol").toString(),
                  c.muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"));
        EXPECT_EQ(mute->property("tint").value<QColor>(),
                  c.muted ? Palette::asSymbol(Palette::orange(pal), pal) : Palette::secondary(pal));
        EXPECT_EQ(mute->toolTip(), c.muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
        // One name; muted is the toggle's state.
        EXPECT_EQ(mute->accessibleName(), QStringLiteral("Mute Cadence Music"));
        EXPECT_TRUE(mute->isCheckable());
        EXPECT_EQ(mute->isChecked(), c.muted);
        EXPECT_EQ(child<QLabel>("status")->text(),
                  c.muted ? QStringLiteral("Muted") : AppVolumeRow::statusText(row.entry().isAudible));

        auto *slider = child<VolumeSlider>("volume");
        EXPECT_EQ(slider->accessibleName(), QStringLiteral("Cadence Music volume"));
        EXPECT_EQ(slider->accessibleValueText(), percentNumber + QStringLiteral(" percent"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(slider);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Value), percentNumber + QStringLiteral(" percent"));
        EXPECT_EQ(slider->value(), qRound(c.volume * 1000));

        auto *reset = child<QToolButton>("reset");
        EXPECT_EQ(reset->isEnabled(), c.resetEnabled);
        EXPECT_EQ(reset->property("tint").value<QColor>(),
                  c.resetEnabled ? Palette::secondary(pal)
                                 : Palette::asSymbol(Palette::withOpacity(Palette::gray(pal), 0.35), pal));
        EXPECT_EQ(reset->toolTip(), QStringLiteral("Reset Cadence Music to 100%"));
        EXPECT_EQ(reset->accessibleName(), QStringLiteral("Reset Cadence Music volume"));
    }
}

TEST(AppVolumeRowRules, PercentRoundsHalvesAwayFromZeroInFloat)
{
    EXPECT_EQ(AppVolumeRow::percent(0.125F), 13);
    EXPECT_EQ(AppVolumeRow::percent(0.375F), 38);
    EXPECT_EQ(AppVolumeRow::percent(0.994F), 99);
    EXPECT_EQ(AppVolumeRow::percent(0.995F), 100); // 99.5 in float
    EXPECT_EQ(AppVolumeRow::percent(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_TRUE(AppVolumeRow::isMuted(0.001F));
    EXPECT_FALSE(AppVolumeRow::isMuted(0.0011F));
    EXPECT_FALSE(AppVolumeRow::isAtFullVolume(0.99999F));
}

TEST_F(AppVolumeRowTest, ControlsCallTheMixer)
{
    AppVolumeRow &row = showRow();
    auto *slider = child<VolumeSlider>("volume");
    // A drag from 100 % down: each intermediate value is sent, and the row follows the published entry.
    for (int value : {900, 650, 400}) {
        slider->setValue(value);
        processEvents();
        EXPECT_FLOAT_EQ(m_mixer->volumeFor(kMusic), static_cast<float>(value) / 1000.0F);
        EXPECT_EQ(child<QLabel>("percent")->text(), QString::number(value / 10) + QStringLiteral("%"));
        EXPECT_TRUE(child<QToolButton>("reset")->isEnabled());
    }

    child<QToolButton>("mute")->click();
    processEvents();
    EXPECT_EQ(m_mixer->volumeFor(kMusic), 0.0F);
    EXPECT_EQ(child<QToolButton>("mute")->toolTip(), QStringLiteral("Unmute"));
    child<QToolButton>("mute")->click(); // restores the last audible volume
    processEvents();
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kMusic), 0.4F);

    child<QToolButton>("reset")->click();
    processEvents();
    EXPECT_EQ(m_mixer->volumeFor(kMusic), 1.0F);
    EXPECT_FALSE(child<QToolButton>("reset")->isEnabled());
    EXPECT_EQ(row.entry().volume, 1.0F);
}

TEST(LevelMeterRules, FillWidthFollowsTheSquareRootAndClamps)
{
    struct Case {
        float level;
        bool audible;
        qreal track;
        qreal expected;
    };
    const Case cases[] = {
        {0.25F, true, 200, 100},  // √0.25 = half the track
        {0.0F, false, 200, 0},    // silence: no fill
        {4.0F, true, 200, 200},   // clamped to the track
        {1e-6F, true, 200, 2},    // audible sliver on a narrow fill
        {0.0001F, true, 100, 2},  // 1 px by the square root, still 2 px when audible
        {0.0001F, false, 100, 1}, // not audible: no minimum
        {-0.5F, false, 200, 0},   // a negative level counts as silence
        {std::numeric_limits<float>::quiet_NaN(), false, 200, 0},
        {std::numeric_limits<float>::quiet_NaN(), true, 200, 2},
        {std::numeric_limits<float>::infinity(), true, 200, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(LevelMeter::fillWidth(c.level, c.audible, c.track), c.expected, 1e-4);
    }
}

TEST_F(AppVolumeRowTest, MeterAndStatusFollowTheTappedAudio)
{
    AppVolumeRow &row = showRow();
    auto *meter = child<LevelMeter>("levelMeter");
    EXPECT_EQ(meter->height(), 3);
    QAccessibleInterface *meterAccessible = QAccessible::queryAccessibleInterface(meter);
    ASSERT_NE(meterAccessible, nullptr);
    // A progress bar named after the app whose value is the level (it was hidden and roleless before).
    EXPECT_EQ(meterAccessible->role(), QAccessible::ProgressBar);
    EXPECT_EQ(meterAccessible->text(QAccessible::Name), QStringLiteral("Cadence Music level"));
    EXPECT_EQ(meterAccessible->text(QAccessible::Value), QStringLiteral("0 percent"));
    EXPECT_EQ(meter->width(), 360 - 32); // the row's inner width
    EXPECT_EQ(child<QLabel>("status")->text(), QStringLiteral("Audio session idle"));
    EXPECT_EQ(meter->currentFillWidth(), 0.0);

    playThrough(kMusic, 0.5F);
    ASSERT_TRUE(row.entry().isAudible);
    EXPECT_EQ(child<QLabel>("status")->text(), QStringLiteral("Making sound"));
    EXPECT_NEAR(meter->currentFillWidth(), meter->width() * std::sqrt(row.entry().level), 0.01);
    EXPECT_GT(meter->currentFillWidth(), 2.0);
    EXPECT_EQ(meterAccessible->text(QAccessible::Value), LevelMeter::accessibleLevelText(row.entry().level));
    EXPECT_NE(meterAccessible->text(QAccessible::Value), QStringLiteral("0 percent"));

    // Muted, the meter still shows the app's own activity (it is measured before the gain), and the status
    // says it is muted rather than that it is heard.
    m_mixer->setVolume(0.0F, kMusic);
    playThrough(kMusic, 0.5F);
    EXPECT_TRUE(row.entry().isAudible);
    EXPECT_EQ(child<QLabel>("status")->text(), QStringLiteral("Muted"));
    EXPECT_NEAR(meter->currentFillWidth(), meter->width() * std::sqrt(row.entry().level), 0.01);
    EXPECT_GT(meter->currentFillWidth(), 2.0);
    // Unmuted again, it is heard.
    m_mixer->toggleMute(kMusic);
    playThrough(kMusic, 0.5F);
    EXPECT_EQ(child<QLabel>("status")->text(), QStringLiteral("Making sound"));
}

TEST_F(AppVolumeRowTest, RowIsUpdatedInPlaceNotRebuilt)
{
    AppVolumeRow &row = showRow();
    auto *slider = child<VolumeSlider>("volume");
    playThrough(kMusic, 0.3F);
    m_mixer->setVolume(0.5F, kMusic);
    processEvents();
    EXPECT_EQ(child<VolumeSlider>("volume"), slider);
    EXPECT_EQ(slider->value(), 500);
    EXPECT_EQ(&row, m_row.get());
}

// A slider drag changes the volume many times a second: the symbols are drawn again only when what they
// show changes (muted, at 100 %), and the meter follows the level although nothing hands the row its entry.
TEST_F(AppVolumeRowTest, ADragRedrawsOnlyWhatChangedAndTheMeterReadsItsOwnLevel)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    AppVolumeRow row(*m_mixer, *entry(kMusic)); // as MixerView makes it: no list updates after this
    row.show();
    const auto icons = [&row] {
        std::vector<qint64> keys;
        for (const char *name : {"mute", "reset", "output"}) {
            keys.push_back(row.findChild<QToolButton *>(QString::fromLatin1(name))->icon().cacheKey());
        }
        return keys;
    };
    m_mixer->setVolume(0.5F, kMusic);
    row.setEntry(*entry(kMusic));
    const std::vector<qint64> atHalf = icons();
    for (const float volume : {0.55F, 0.6F, 0.7F, 0.9F}) {
        m_mixer->setVolume(volume, kMusic);
        row.setEntry(*entry(kMusic));
        EXPECT_EQ(icons(), atHalf) << volume;
    }
    m_mixer->setVolume(0.0F, kMusic);
    row.setEntry(*entry(kMusic));
    const std::vector<qint64> muted = icons();
    EXPECT_NE(muted.at(0), atHalf.at(0)); // the muted speaker
    EXPECT_EQ(muted.at(2), atHalf.at(2)); // the output symbol never changes with the volume

    m_mixer->setVolume(0.8F, kMusic);
    row.setEntry(*entry(kMusic));
    playThrough(kMusic, 0.5F);
    EXPECT_TRUE(row.entry().isAudible);
    EXPECT_EQ(row.entry().level, m_mixer->levelOf(kMusic).level);
    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("status"))->text(), QStringLiteral("Making sound"));
}

TEST(AppIconTileRules, SystemSoundsThenImageThenPlaceholder)
{
    UiFixture::SetUpTestSuite();
    QTemporaryDir dir;
    const QString iconPath = dir.filePath(QStringLiteral("icon.svg"));
    QFile file(iconPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" "
               "height=\"8\" fill=\"red\"/></svg>");
    file.close();

    using AppIconTile::Kind;
    EXPECT_EQ(AppIconTile::kindFor(true, iconPath), Kind::SystemSounds); // the bell even with an image
    EXPECT_EQ(AppIconTile::kindFor(false, iconPath), Kind::Image);
    EXPECT_EQ(AppIconTile::kindFor(false, QString()), Kind::Placeholder);
    EXPECT_EQ(AppIconTile::kindFor(false, dir.filePath(QStringLiteral("missing.png"))), Kind::Placeholder);
    EXPECT_EQ(AppIconTile::kindFor(false, QStringLiteral("no-such-icon-name-anywhere")), Kind::Placeholder);

    // An image is stretched over the whole tile.
    const QImage tile =
        AppIconTile::render(false, iconPath, AppIconTile::kPanelStyle, QPalette(), 1.0).toImage();
    EXPECT_EQ(tile.size(), QSize(24, 24));
    EXPECT_EQ(tile.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(tile.pixelColor(23, 23), QColor(Qt::red));
    // The bell tile has a tinted background reaching close to its corners.
    const QImage bell =
        AppIconTile::render(true, QString(), AppIconTile::kPanelStyle, QPalette(), 1.0).toImage();
    EXPECT_GT(bell.pixelColor(12, 2).alpha(), 0);
    EXPECT_EQ(bell.pixelColor(0, 0).alpha(), 0); // rounded corner
}

} // namespace

namespace {

// Runs `inMenu` on the menu that a key press on the opener opens (the menu's own event loop runs meanwhile),
// then closes it if it is still open.
void withOpenMenu(QWidget *opener, int key, const std::function<void(QMenu &)> &inMenu)
{
    bool ran = false;
    QTimer::singleShot(0, opener, [&] {
        // The menu the button opened (the offscreen platform reports no active popup).
        auto *menu = opener->findChild<QMenu *>();
        ASSERT_TRUE(menu != nullptr && menu->isVisible()) << "no menu opened";
        ran = true;
        inMenu(*menu);
        if (menu->isVisible()) {
            menu->close();
        }
    });
    QTest::keyClick(opener, static_cast<Qt::Key>(key));
    EXPECT_TRUE(ran);
}

struct MenuLine {
    QString text;
    bool checked;
    bool enabled;
};

std::vector<MenuLine> linesOf(const QMenu &menu)
{
    std::vector<MenuLine> lines;
    for (const QAction *action : menu.actions()) {
        if (!action->isSeparator()) {
            lines.push_back({action->text(), action->isChecked(), action->isEnabled()});
        }
    }
    return lines;
}

bool operator==(const MenuLine &a, const MenuLine &b)
{
    return a.text == b.text && a.checked == b.checked && a.enabled == b.enabled;
}

void PrintTo(const MenuLine &line, std::ostream *out)
{
    *out << line.text.toStdString() << (line.checked ? " [x]" : " [ ]") << (line.enabled ? "" : " disabled");
}

} // namespace

TEST_F(AppVolumeRowTest, TheOutputPickerIsReachedAndUsedByKeyboardAndTheRowSaysWhereTheAppPlays)
{
    AppVolumeRow &row = showRow();
    const hal::AudioObjectID headphones = m_session->hardware().addOutputDevice("USB Headphones", "usb-uid");
    processEvents();
    auto *output = child<QToolButton>("output");
    auto *where = child<QLabel>("outputName");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->accessibleName(), QStringLiteral("Output for Cadence Music"));
    EXPECT_EQ(output->accessibleDescription(), QStringLiteral("Default output"));
    EXPECT_FALSE(where->isVisible()); // nothing to say while it plays on the default output

    // Tab order: the slider, then (reset is disabled at full volume) the output picker.
    child<VolumeSlider>("volume")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), output);

    // Space opens the menu; arrows and Return choose the headphones.
    withOpenMenu(output, Qt::Key_Space, [](QMenu &menu) {
        EXPECT_EQ(linesOf(menu),
                  (std::vector<MenuLine>{{QStringLiteral("Default output"), true, true},
                                         {QStringLiteral("Built-in Speakers"), false, true},
                                         {QStringLiteral("USB Headphones"), false, true},
                                         {QStringLiteral("Treat as a call app"), false, true},
                                         {QStringLiteral("Add shortcut\u2026"), false, true}}));
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(&menu, Qt::Key_Down);
        }
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    processEvents();
    EXPECT_EQ(m_mixer->outputFor(kMusic), QStringLiteral("usb-uid"));
    EXPECT_EQ(row.entry().outputName, QStringLiteral("USB Headphones"));
    EXPECT_TRUE(where->isVisible());
    EXPECT_TRUE(where->text().endsWith(QStringLiteral("USB Headphones")));
    EXPECT_EQ(output->accessibleDescription(), QStringLiteral("USB Headphones"));

    // The headphones go: the app plays on the default, the choice is kept and shown as not connected.
    m_session->hardware().removeOutputDevice(headphones);
    processEvents();
    EXPECT_FALSE(where->isVisible());
    output->setFocus(Qt::TabFocusReason);
    withOpenMenu(output, Qt::Key_Space, [](QMenu &menu) {
        EXPECT_EQ(linesOf(menu),
                  (std::vector<MenuLine>{{QStringLiteral("Default output"), false, true},
                                         {QStringLiteral("Built-in Speakers"), false, true},
                                         {QStringLiteral("usb-uid (not connected)"), true, false},
                                         {QStringLiteral("Treat as a call app"), false, true},
                                         {QStringLiteral("Add shortcut\u2026"), false, true}}));
        QTest::keyClick(&menu, Qt::Key_Down); // "Default output"
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    processEvents();
    EXPECT_EQ(m_mixer->outputFor(kMusic), QString());
    EXPECT_EQ(m_mixer->chosenOutputs().value(kMusic, QStringLiteral("none")), QString());
    EXPECT_EQ(output->accessibleDescription(), QStringLiteral("Default output"));

    // The menu key on the slider opens the same menu as the row's context menu.
    auto *slider = child<VolumeSlider>("volume");
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(4, 4), slider->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(slider, &menuKey);
    auto *menu = output->findChild<QMenu *>();
    EXPECT_TRUE(menu->isVisible());
    menu->close();
}

TEST_F(AppVolumeRowTest, ARowLoweredDuringACallSaysSoWhileItsSliderKeepsTheVolume)
{
    showRow();
    m_session->addPlayer(7002, kCalls, QStringLiteral("Huddle Calls"), Qt::green);
    m_mixer->refresh();
    m_mixer->setLowerDuringCalls(true);
    m_mixer->setVolume(0.6F, kMusic);
    processEvents();
    auto *lowered = child<QLabel>("lowered");
    auto *slider = child<VolumeSlider>("volume");
    ASSERT_TRUE(lowered != nullptr && slider != nullptr);

    // The calls app is marked through its own row's context menu.
    AppVolumeRow callRow(*m_mixer, *entry(kCalls));
    auto *callMenu = callRow.findChild<QToolButton *>(QStringLiteral("output"))->findChild<QMenu *>();
    emit callMenu->aboutToShow();
    auto *callItem = callMenu->findChild<QAction *>(QStringLiteral("callAppItem"));
    ASSERT_NE(callItem, nullptr);
    EXPECT_EQ(callItem->text(), QStringLiteral("Treat as a call app"));
    EXPECT_FALSE(callItem->isChecked());
    callItem->trigger();
    EXPECT_TRUE(m_mixer->isMarkedCallApp(kCalls));

    playThrough(kMusic, 0.4F);
    EXPECT_FALSE(lowered->isVisible()) << "no call yet";
    playThrough(kCalls, 0.3F);
    EXPECT_TRUE(lowered->isVisible());
    EXPECT_TRUE(lowered->text().endsWith(QStringLiteral("lowered")));
    EXPECT_EQ(lowered->accessibleName(), QStringLiteral("Cadence Music is lowered during a call"));
    EXPECT_EQ(slider->accessibleDescription(), QStringLiteral("Lowered during a call"));
    EXPECT_EQ(slider->value(), 600) << "the slider shows the user's volume, not the lowered one";
    EXPECT_EQ(child<QLabel>("percent")->text(), QStringLiteral("60%"));

    m_mixer->setLowerDuringCalls(false);
    processEvents();
    EXPECT_FALSE(lowered->isVisible());
    EXPECT_TRUE(slider->accessibleDescription().isEmpty());
}
