// Everything the panel says in text reaches 4.5:1 against the panel, and the symbols that carry meaning 3:1
// (WCAG 2 level AA), in the light and the dark palette: the ratios are computed from the colours the widgets
// are given, composed over the panel's background.
#include "Contrast.h"
#include "AppVolumeRow.h"
#include "MixerView.h"
#include "Palette.h"
#include "UiFixture.h"

#include <QLabel>
#include <QStyle>
#include <QToolButton>

namespace {

// Pins the ratio to known values first, because the atLeast checks further down measure their
// results with the same function.
TEST(ContrastRules, RatiosAsWcagDefinesThem)
{
    struct Case {
        QColor foreground;
        QColor background;
        double ratio;
    };
    // Worked for the last case: #7f7f7f has a relative luminance of about 0.212, so the ratio is
    // (1 + 0.05) / (0.212 + 0.05), about 4.0.
    const Case cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54}, // the usual lightest grey for text on white
        {QColor(0, 0, 0, 128), Qt::white, 4.0},      // half black over white is #7f7f7f
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.foreground.name(QColor::HexArgb).toStdString());
        EXPECT_NEAR(Contrast::ratio(c.foreground, c.background), c.ratio, 0.01);
        // A translucent colour gets its contrast only once it is laid over the other one, so
        // swapping the two is meaningful only when both are opaque.
        if (c.foreground.alpha() == 255) {
            EXPECT_NEAR(Contrast::ratio(c.background, c.foreground), c.ratio, 0.01) << "symmetric";
        }
    }
    // A colour that reaches the ratio is kept; one that does not is moved just far enough.
    EXPECT_EQ(Contrast::atLeast(Qt::black, Qt::white, 4.5), QColor(Qt::black));
    for (const QColor background : {QColor(Qt::white), QColor(0xEF, 0xEF, 0xEF), QColor(0x2B, 0x2B, 0x2E)}) {
        for (const QColor color :
             {QColor(0xF0, 0x80, 0x00), QColor(0x30, 0xD1, 0x58, 100), QColor(0x8E, 0x8E, 0x93)}) {
            for (const double wanted : {Contrast::kSymbol, Contrast::kText}) {
                const QColor readable = Contrast::atLeast(color, background, wanted);
                EXPECT_GE(Contrast::ratio(readable, background), wanted);
                if (Contrast::ratio(color, background) < wanted) {
                    // The lower bound alone would accept a function that jumped straight to black
                    // or white: black on white gives 21. The upper bound rules that out, and its
                    // slack of 0.5 leaves room for colour channels that move in whole steps.
                    EXPECT_LT(Contrast::ratio(readable, background), wanted + 0.5)
                        << "not further than needed";
                } else {
                    EXPECT_EQ(readable, color);
                }
            }
        }
    }
}

// The parameter picks the theme: true is the dark palette, false the style's standard one.
class ContrastTest : public UiFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // Set before the test body builds its view, so the widgets take their colours from the
        // theme under test.
        QApplication::setPalette(GetParam() ? darkPalette() : QApplication::style()->standardPalette());
    }
    void TearDown() override
    {
        // The palette belongs to the application, not to the test, so a dark one left here would
        // carry over into later tests of the same process.
        QApplication::setPalette(QApplication::style()->standardPalette());
        UiFixture::TearDown();
    }

    static QColor textColour(const QWidget *widget) { return widget->palette().color(QPalette::WindowText); }
};

// Brings the panel into a state where the coloured variants exist side by side (one app audible at
// full volume, one muted), then compares the colours held in palettes and properties with the
// panel's background. No pixels are sampled.
TEST_P(ContrastTest, TextAndMeaningfulSymbolsStandOutFromThePanel)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    m_mixer->refresh();
    // The browser is the one muted so that the music row stays at full volume with nothing to
    // reset. The two rows then supply both states of the mute and the reset symbol.
    m_mixer->setVolume(0.0F, kBrowser); // muted: the orange symbol
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    processEvents();
    playThrough(kMusic, 0.5F); // "1 app making sound", in green
    // Without an audible app the activity line would be measured in another state than the one
    // meant here.
    ASSERT_TRUE(m_mixer->hasAudibleApps());
    const QColor panel = view.palette().color(QPalette::Window);
    AppVolumeRow *music = view.rowFor(kMusic); // at 100 %: the greyed reset symbol
    AppVolumeRow *browser = view.rowFor(kBrowser);

    struct Item {
        const char *what;
        QColor colour;
        double needed;
    };
    // findChild also returns hidden labels, so the error texts are measured without causing an
    // error. ASSERT_NE cannot be used in a lambda that returns a value, so a missing label is
    // reported and yields an invalid colour, which the loop below stops at.
    const auto label = [&](QWidget *parent, const char *name) {
        auto *found = parent->findChild<QLabel *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found != nullptr ? textColour(found) : QColor();
    };
    // The symbol's colour is read from the button's "tint" property; if that is not set, the
    // result is an invalid colour.
    const auto tint = [](AppVolumeRow *row, const char *button) {
        return row->findChild<QToolButton *>(QString::fromLatin1(button))->property("tint").value<QColor>();
    };
    const Item items[] = {
        {"activity line (apps making sound)", label(&view, "activity"), Contrast::kText},
        {"app name", label(music, "name"), Contrast::kText},
        {"status", label(music, "status"), Contrast::kText},
        {"percent", label(music, "percent"), Contrast::kText},
        {"output name", label(music, "outputName"), Contrast::kText},
        {"lowered", label(music, "lowered"), Contrast::kText},
        {"footer note", label(&view, "privacyNote"), Contrast::kText},
        {"maker's link and error messages (secondary)", Palette::secondary(view.palette()), Contrast::kText},
        {"tertiary text", Palette::tertiary(view.palette()), Contrast::kText},
        {"error title", label(&view, "errorTitle"), Contrast::kText},
        {"maker link error", label(&view, "makerLinkError"), Contrast::kText},
        {"mute symbol", tint(music, "mute"), Contrast::kSymbol},
        {"muted symbol", tint(browser, "mute"), Contrast::kSymbol},
        {"reset symbol, enabled", tint(browser, "reset"), Contrast::kSymbol},
        {"reset symbol, nothing to reset", tint(music, "reset"), Contrast::kSymbol},
    };
    for (const Item &item : items) {
        SCOPED_TRACE(item.what);
        // An invalid QColor still has black components and could pass against a light panel, so
        // validity is checked before the ratio.
        ASSERT_TRUE(item.colour.isValid());
        EXPECT_GE(Contrast::ratio(item.colour, panel), item.needed)
            << item.colour.name(QColor::HexArgb).toStdString() << " on " << panel.name().toStdString();
    }
    // The greyed reset symbol still looks greyed: weaker than the enabled one.
    EXPECT_LT(Contrast::ratio(tint(music, "reset"), panel), Contrast::ratio(tint(browser, "reset"), panel));
}

// The generator ends the test names in Light or Dark instead of an index, so a failure names its
// theme.
INSTANTIATE_TEST_SUITE_P(Themes, ContrastTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

} // namespace
