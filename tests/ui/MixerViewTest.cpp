// The mixer panel with real widgets on a real mixer: the activity line, the list and its dividers, the
// empty state, the error card, the options menu with the launch-at-login rules, and refresh on show.
#include "MixerView.h"
#include "AppVolumeRow.h"
#include "BuildConfig.h"
#include "Divider.h"
#include "Palette.h"
#include "PanelPopup.h"
#include "UiFixture.h"
#include "VolumeSlider.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Receives the links that QDesktopServices hands to a URL handler.
class LinkCatcher : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices finds this slot by its name, passed as the string "open", and calls it
    // through the meta-object system. Renaming it breaks the tests at run time and not at compile
    // time.
    void open(const QUrl &url) { urls.append(url); }

public:
    // Links in the order they arrived, repeats included, so a test can tell one opening from two.
    QList<QUrl> urls;
};

// Owns one panel at a time, built on the fixture's mixer. A test that needs apps in the list from
// the start calls startMixer(), adds its players and refreshes before showPanel(); other tests add
// them while the panel is open.
class MixerViewTest : public UiFixture {
protected:
    // Starts the mixer only when the test has not done so, which keeps players added beforehand.
    // The returned reference is good until the next call, which replaces the view.
    MixerView &showPanel(LaunchAtLoginControl control)
    {
        if (!m_mixer) {
            startMixer();
        }
        m_view = std::make_unique<MixerView>(*m_mixer, std::move(control));
        m_view->show();
        // Lets the show and layout events run, so that visibility and sizes can be read as soon as
        // this returns.
        processEvents();
        return *m_view;
    }
    MixerView &showPanel() { return showPanel(quietLaunchAtLogin()); }

    // Looks up a descendant of the panel by object name and type; the result is null when either
    // does not match. It needs a panel, so showPanel() comes first.
    template <typename T> T *child(const char *name)
    {
        return m_view->findChild<T *>(QString::fromLatin1(name));
    }

    // Writes separators as "---", so that comparing the list checks the grouping of the items as
    // well as their order.
    [[nodiscard]] QStringList menuTexts()
    {
        m_view->rebuildOptionsMenu();
        QStringList texts;
        for (QAction *action : m_view->optionsMenu()->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
        }
        return texts;
    }

    // Rebuilds the menu before each lookup, so the item shows the present state. Call it again
    // after a change and do not keep the earlier pointer. The null result for an unknown name is
    // how tests check that an item is absent.
    [[nodiscard]] QAction *menuItem(const char *name)
    {
        m_view->rebuildOptionsMenu();
        for (QAction *action : m_view->optionsMenu()->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                return action;
            }
        }
        return nullptr;
    }

    // Counts the dividers that are shown, not those that exist, so a view may keep hidden ones.
    // isVisible() is also false while a parent is hidden, so a hidden list counts 0.
    [[nodiscard]] int visibleRowDividers()
    {
        int count = 0;
        for (auto *divider :
             child<QWidget>("appList")->findChildren<Divider *>(QStringLiteral("rowDivider"))) {
            count += divider->isVisible() ? 1 : 0;
        }
        return count;
    }

    // Being a member of the derived class, it is destroyed before the members of UiFixture, so the
    // view goes before the m_mixer member it was built on.
    std::unique_ptr<MixerView> m_view;
};

// A plain TEST has no fixture behind it, so the suite's setup is called by hand. MixerViewTest
// inherits the same function and googletest runs it for that suite too, so it must bear being
// called more than once in a process.
TEST(MixerViewRules, ActivitySummaryAndLaunchAtLoginLabel)
{
    UiFixture::SetUpTestSuite(); // the bundled English translation carries the plural forms
    EXPECT_EQ(MixerView::activitySummary(0), QStringLiteral("Listening for app audio"));
    EXPECT_EQ(MixerView::activitySummary(1), QStringLiteral("1 app making sound"));
    EXPECT_EQ(MixerView::activitySummary(2), QStringLiteral("2 apps making sound"));
    // A large count is written without a thousands separator.
    EXPECT_EQ(MixerView::activitySummary(12345), QStringLiteral("12345 apps making sound"));
    EXPECT_EQ(MixerView::launchAtLoginLabel(3), QStringLiteral("Launch at Login (Preview)"));
    // Status 3 alone earns the preview suffix; the other values tried, the negative one included,
    // give the plain label.
    for (int status : {0, 1, 2, 4, -1}) {
        EXPECT_EQ(MixerView::launchAtLoginLabel(status), QStringLiteral("Launch at Login")) << status;
    }
}

// Takes one open panel from no rows to one and then three. Dividers stand between rows only, so
// one row shows 0 and three rows show 2.
TEST_F(MixerViewTest, EmptyStateThenOneRowThenThreeWithDividers)
{
    MixerView &view = showPanel();
    EXPECT_EQ(view.width(), 360);
    EXPECT_TRUE(child<QWidget>("emptyState")->isVisible());
    EXPECT_FALSE(child<QWidget>("appList")->isVisible());
    EXPECT_EQ(child<QLabel>("emptyTitle")->text(), QStringLiteral("No app audio sessions"));
    EXPECT_EQ(child<QLabel>("emptyHint")->text(),
              QStringLiteral("Start audio in an app and it will appear here."));
    EXPECT_EQ(child<QLabel>("title")->text(), QStringLiteral("Volume Mixer"));
    EXPECT_EQ(child<QLabel>("privacyNote")->text(),
              QStringLiteral("Processed locally \u00B7 never saved or sent"));

    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    processEvents();
    EXPECT_FALSE(child<QWidget>("emptyState")->isVisible());
    EXPECT_TRUE(child<QWidget>("appList")->isVisible());
    ASSERT_EQ(view.rowsInOrder().size(), 1);
    EXPECT_EQ(visibleRowDividers(), 0);

    // Kept to compare addresses after the next refresh. A row that was replaced instead of kept
    // would lose its keyboard focus and any drag under way.
    AppVolumeRow *first = view.rowFor(kMusic);
    m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    m_session->addPlayer(7003, kCalls, QStringLiteral("Huddle Calls"), Qt::green);
    m_mixer->refresh();
    processEvents();
    ASSERT_EQ(view.rowsInOrder().size(), 3);
    EXPECT_EQ(visibleRowDividers(), 2);
    EXPECT_EQ(view.rowFor(kMusic), first); // kept, not rebuilt
    // In the mixer's order, unchanged.
    QStringList order;
    for (AppVolumeRow *row : view.rowsInOrder()) {
        order << row->entry().id;
    }
    QStringList expected;
    // The expected order is read from the mixer instead of being written out, so this test holds
    // whatever rule the mixer sorts by.
    for (const AppVolumeEntry &e : m_mixer->entries()) {
        expected << e.id;
    }
    EXPECT_EQ(order, expected);
}

TEST_F(MixerViewTest, ListHeightIsCappedAndScrolls)
{
    startMixer();
    for (int i = 0; i < 8; ++i) {
        m_session->addPlayer(7100 + i, QStringLiteral("org.example.Player%1").arg(i),
                             QStringLiteral("Player %1").arg(i), Qt::gray);
    }
    m_mixer->refresh();
    showPanel();
    auto *list = child<QScrollArea>("appList");
    EXPECT_EQ(list->height(), MixerView::kListMaximumHeight);
    // The widget inside the scroll area keeps its full height while the area stops at the cap; the
    // difference between the two is what can be scrolled.
    EXPECT_GT(list->widget()->height(), MixerView::kListMaximumHeight);
}

// One notch of a mouse wheel, downwards, over a point of a widget, as the window system delivers it: to the
// widget under the pointer first, then to its parents while they ignore it.
void wheelDown(QWidget *under, QPoint at)
{
    QWidget *window = under->window();
    // childAt() gives the innermost visible child at that point, or null when the point lies
    // outside the window or on its bare background, for example when the widget has been scrolled
    // out of sight.
    QWidget *target = window->childAt(under->mapTo(window, at));
    // A fatal assertion in a helper ends only the helper. The calling test carries on and fails at
    // its own checks.
    ASSERT_NE(target, nullptr);
    // mapFrom() walks up the parents from the target to the given widget, so the widget that was
    // hit has to be that widget or one of its descendants.
    const QPointF local = target->mapFrom(under, at);
    // Angles are counted in eighths of a degree: 120 is one notch of 15 degrees, and the minus
    // sign turns it downwards. The pixel distance is left empty, as for an ordinary mouse, so
    // receivers go by the angle.
    QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Only an event from the window system travels on to the parents of a widget that ignores it; sendEvent()
    // would mark it as the application's own.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(target, &wheel);
}

TEST_F(MixerViewTest, TheWheelScrollsTheListAndChangesNoVolumeOnTheWay)
{
    startMixer();
    for (int i = 0; i < 9; ++i) {
        m_session->addPlayer(7100 + i, QStringLiteral("org.example.Player%1").arg(i),
                             QStringLiteral("Player %1").arg(i), Qt::gray);
    }
    m_mixer->refresh();
    MixerView &view = showPanel();
    auto *list = child<QScrollArea>("appList");
    QScrollBar *scroll = list->verticalScrollBar();
    // The loop below expects the position to grow on each of four notches, so the list must be
    // long enough not to reach its end before the fourth.
    ASSERT_GT(scroll->maximum(), 0) << "nine apps scroll";
    // Takes the volumes of all apps in the mixer's order, so the comparison after scrolling also
    // notices a change in a row that was not aimed at.
    const auto volumes = [this] {
        QList<float> all;
        for (const AppVolumeEntry &e : m_mixer->entries()) {
            all << e.volume;
        }
        return all;
    };
    const QList<float> before = volumes();

    // Notches that land on sliders while the list moves under the pointer scroll the list.
    int position = scroll->value();
    for (int notch = 0; notch < 4; ++notch) {
        // Aims at rows 1 to 4 in turn, one further down for each notch, so that a different slider
        // is hit each time as the list moves up.
        AppVolumeRow *row = view.rowsInOrder().at(notch + 1);
        auto *slider = row->findChild<VolumeSlider *>(QStringLiteral("volume"));
        // This slider has neither focus nor a pointer resting on it, so it must ignore the notch;
        // only then does the event travel up to the scroll area.
        ASSERT_FALSE(slider->takesWheel());
        wheelDown(slider, slider->rect().center());
        processEvents();
        EXPECT_GT(scroll->value(), position) << "notch " << notch;
        position = scroll->value();
    }
    EXPECT_EQ(volumes(), before);

    // A slider with keyboard focus takes the wheel.
    view.activateWindow();
    // A widget gets keyboard focus only in the active window. Without this wait, setFocus() would
    // merely be remembered for later and takesWheel() could still be false.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    AppVolumeRow *focusedRow = view.rowsInOrder().at(5);
    auto *focused = focusedRow->findChild<VolumeSlider *>(QStringLiteral("volume"));
    focused->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focused->takesWheel());
    wheelDown(focused, focused->rect().center());
    processEvents();
    // A notch has one effect, not two: the list stays where the loop left it, and only the
    // slider's app drops below 1.0.
    EXPECT_EQ(scroll->value(), position);
    EXPECT_LT(m_mixer->volumeFor(focusedRow->entry().id), 1.0F);
}

TEST_F(MixerViewTest, ASliderTakesTheWheelOnceThePointerHasRestedOnIt)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    MixerView &view = showPanel();
    auto *slider = view.rowFor(kMusic)->findChild<VolumeSlider *>(QStringLiteral("volume"));
    const QPointF centre = slider->rect().center();
    // The enter event is made by hand, so the resting time starts at a known moment and does not
    // depend on where the real pointer is.
    QEnterEvent enter(centre, centre, slider->mapToGlobal(centre));
    QApplication::sendEvent(slider, &enter);
    EXPECT_FALSE(slider->takesWheel()) << "the pointer has only just arrived";
    wheelDown(slider, centre.toPoint());
    processEvents();
    EXPECT_EQ(m_mixer->volumeFor(kMusic), 1.0F);

    // This waits in real time with the event loop running, so timers can fire. The extra 100 ms
    // keeps the check off the very edge of the resting time.
    QTest::qWait(VolumeSlider::kWheelRestMs + 100); // resting, and the list has been still as long
    ASSERT_TRUE(slider->takesWheel());
    wheelDown(slider, centre.toPoint());
    processEvents();
    EXPECT_LT(m_mixer->volumeFor(kMusic), 1.0F);

    QEvent leave(QEvent::Leave);
    // sendEvent() delivers at once, so the slider must give up the wheel as it handles the leave
    // event, with no further delay.
    QApplication::sendEvent(slider, &leave);
    EXPECT_FALSE(slider->takesWheel()) << "the pointer left";
}

TEST_F(MixerViewTest, ActivityLineCountsAudibleAppsAndTurnsGreen)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    m_mixer->refresh();
    MixerView &view = showPanel();
    auto *activity = child<QLabel>("activity");
    // Two players exist but neither has played, so the count is 0: the line counts audible apps,
    // not listed ones.
    EXPECT_EQ(activity->text(), QStringLiteral("Listening for app audio"));
    EXPECT_EQ(activity->palette().color(QPalette::WindowText), Palette::secondary(view.palette()));

    playThrough(kMusic, 0.5F);
    EXPECT_EQ(activity->text(), QStringLiteral("1 app making sound"));
    // The expected colour is worked out from the view's own palette, so the check holds in a light
    // and in a dark theme.
    EXPECT_EQ(activity->palette().color(QPalette::WindowText),
              Palette::asText(Palette::green(view.palette()), view.palette()));
    playThrough(kBrowser, 0.5F);
    EXPECT_EQ(activity->text(), QStringLiteral("2 apps making sound"));
}

TEST_F(MixerViewTest, ErrorCardAppearsWithItsDividerAndGoes)
{
    startMixer();
    MixerView &view = showPanel();
    EXPECT_FALSE(child<QWidget>("errorCard")->isVisible());
    EXPECT_FALSE(child<QWidget>("errorDivider")->isVisible());
    const int heightWithoutError = view.height();

    hal::SimulatedHardware::Failure failure;
    failure.status = -13;
    // Limits the failure to a single call, so that the later attempt to create the tap succeeds
    // and the card can go.
    failure.times = 1;
    // Set before the player is added, because the tap is created once the mixer notices the new
    // app.
    m_session->hardware().addFailure(hal::SimulatedHardware::Call::createProcessTap, failure);
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    processEvents();
    ASSERT_FALSE(m_mixer->lastError().isNull());
    EXPECT_TRUE(child<QWidget>("errorCard")->isVisible());
    EXPECT_TRUE(child<QWidget>("errorDivider")->isVisible());
    EXPECT_EQ(child<QLabel>("errorTitle")->text(), QStringLiteral("Audio access needed"));
    EXPECT_EQ(child<QLabel>("errorMessage")->text(), m_mixer->lastError());
    EXPECT_TRUE(child<QLabel>("errorMessage")->wordWrap());
    EXPECT_EQ(child<QPushButton>("errorButton")->text(), QStringLiteral("Open Sound Settings"));
    EXPECT_GT(view.height(), heightWithoutError);

    // The retry after the pause succeeds and the card goes with its divider.
    m_now += std::chrono::seconds(9);
    // The fixture's clock was moved on by nine seconds, so this refresh comes after the retry
    // pause without any real waiting.
    m_mixer->refresh();
    processEvents();
    EXPECT_TRUE(m_mixer->lastError().isNull());
    EXPECT_FALSE(child<QWidget>("errorCard")->isVisible());
    EXPECT_FALSE(child<QWidget>("errorDivider")->isVisible());
}

TEST_F(MixerViewTest, TheOptionsMenuSwitchesVolumesAbove100AndShowsWhetherTheyAreAllowed)
{
    startMixer();
    showPanel();
    QAction *boost = menuItem("volumeBoostItem");
    ASSERT_NE(boost, nullptr);
    EXPECT_EQ(boost->text(), QStringLiteral("Allow volumes above 100 %"));
    EXPECT_TRUE(boost->isCheckable());
    EXPECT_FALSE(boost->isChecked()) << "off unless chosen";
    boost->trigger();
    EXPECT_TRUE(m_mixer->allowVolumeBoost());
    // The item is looked up again, so its check mark comes from the mixer's setting and not from
    // the click that toggled the earlier action.
    EXPECT_TRUE(menuItem("volumeBoostItem")->isChecked());
    m_mixer->setAllowVolumeBoost(false); // from elsewhere (ctl boost off): the next menu shows it
    EXPECT_FALSE(menuItem("volumeBoostItem")->isChecked());
}

TEST_F(MixerViewTest, OptionsMenuItemsInOrder)
{
    startMixer();
    MixerView &view = showPanel();
    auto *options = child<QToolButton>("options");
    EXPECT_EQ(options->accessibleName(), QStringLiteral("Volume Mixer options"));
    EXPECT_EQ(options->menu(), view.optionsMenu());
    EXPECT_EQ(menuTexts(),
              (QStringList{QStringLiteral("Output: Built-in Speakers"), QStringLiteral("---"),
                           QStringLiteral("Manage Apps\u2026"), QStringLiteral("Keyboard Shortcuts\u2026"),
                           QStringLiteral("Lower other apps during calls"),
                           QStringLiteral("Allow volumes above 100 %"), QStringLiteral("Launch at Login"),
                           QStringLiteral("---"), QStringLiteral("Zelgrove Studios"),
                           QStringLiteral("Quit Brisvel")}));
    EXPECT_FALSE(menuItem("outputItem")->isEnabled());
    EXPECT_EQ(menuItem("quitItem")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // menuItem() has just rebuilt the menu, so this also checks that the panel holds the current
    // quit action and not one from an earlier build.
    EXPECT_TRUE(view.actions().contains(menuItem("quitItem"))); // Ctrl+Q also while the panel has focus

    QSignalSpy manage(&view, &MixerView::manageAppsRequested);
    menuItem("manageAppsItem")->trigger();
    EXPECT_EQ(manage.count(), 1);

    LinkCatcher links;
    // The handler is registered for the whole process, not for this view, so it is removed once
    // both openings are done. It catches https links only, so the product page must have that
    // scheme.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
    menuItem("makerItem")->trigger();
    child<QPushButton>("makerLink")->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    const QUrl page(QString::fromUtf8(BuildConfig::productPage));
    // The menu item and the link in the panel each open the page once, hence the same address
    // twice.
    EXPECT_EQ(links.urls, (QList<QUrl>{page, page}));
    EXPECT_TRUE(m_launchedPrograms.isEmpty()) << "the desktop's URL service opens it, not a program of ours";
}

TEST_F(MixerViewTest, TheCallLoweringSubmenuOffersOffAndEachAmountAndStoresTheChoice)
{
    showPanel();
    QMenu *submenu = menuItem("callLoweringItem")->menu();
    ASSERT_NE(submenu, nullptr);
    const auto lines = [submenu] {
        QStringList texts;
        for (QAction *action : submenu->actions()) {
            texts << (action->isSeparator()
                          ? QStringLiteral("---")
                          : action->text() + (action->isChecked() ? QStringLiteral(" *") : QString()));
        }
        return texts;
    };
    EXPECT_EQ(lines(),
              (QStringList{QStringLiteral("Off *"), QStringLiteral("---"), QStringLiteral("Lower by 50%"),
                           QStringLiteral("Lower by 80%"), QStringLiteral("Mute")}));
    // Picking an amount does two things in one step: it turns the lowering on and stores the
    // amount. "Off" below clears only the first.
    submenu->findChild<QAction *>(QStringLiteral("callLowering-mute"))->trigger();
    EXPECT_TRUE(m_mixer->lowerDuringCalls());
    EXPECT_EQ(m_mixer->callLoweringAmount(), DuckingAmount::mute);
    submenu = menuItem("callLoweringItem")->menu();
    EXPECT_EQ(lines(),
              (QStringList{QStringLiteral("Off"), QStringLiteral("---"), QStringLiteral("Lower by 50%"),
                           QStringLiteral("Lower by 80%"), QStringLiteral("Mute *")}));
    submenu->findChild<QAction *>(QStringLiteral("callLoweringOff"))->trigger();
    EXPECT_FALSE(m_mixer->lowerDuringCalls());
    EXPECT_EQ(m_mixer->callLoweringAmount(), DuckingAmount::mute) << "the amount is kept for next time";
    // Writes pending settings to disk before the file is read. The switch and the amount are
    // separate keys, which is how "mute" survives while the switch is false.
    m_defaults->flush();
    QFile file(m_defaults->path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(stored.value(QStringLiteral("lowerOthersDuringCalls")), QJsonValue(false));
    EXPECT_EQ(stored.value(QStringLiteral("callLoweringAmount")), QJsonValue(QStringLiteral("mute")));
}

TEST_F(MixerViewTest, TheMakersLinkSaysWhenNothingCanOpenIt)
{
    startMixer();
    showPanel();
    auto *error = child<QLabel>("makerLinkError");
    ASSERT_NE(error, nullptr);
    // isHidden() reads the label's own flag, whereas isVisible() would also be false because of a
    // hidden parent.
    EXPECT_TRUE(error->isHidden());
    EXPECT_EQ(menuItem("makerLinkErrorItem"), nullptr);

    // A handler that cannot be called makes QDesktopServices::openUrl report failure, as it does when the
    // desktop has no browser.
    LinkCatcher links;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "missingSlot");
    child<QPushButton>("makerLink")->click();
    const QString expected = QStringLiteral("No program on this computer could open ") +
                             QString::fromUtf8(BuildConfig::productPage) + QLatin1Char('.');
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), expected);
    // The failure came from the link in the panel, yet the menu shows it too: both places report
    // the same last attempt.
    ASSERT_NE(menuItem("makerLinkErrorItem"), nullptr);
    EXPECT_EQ(menuItem("makerLinkErrorItem")->text(), expected);
    EXPECT_FALSE(menuItem("makerLinkErrorItem")->isEnabled());

    // Opened on the next attempt: the message goes.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
    // The retry goes through the other entry, the menu, and must still clear the message in the
    // panel.
    menuItem("makerItem")->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Only the second attempt reached the catcher; the failed one left nothing in the list.
    EXPECT_EQ(links.urls.size(), 1);
    EXPECT_TRUE(error->isHidden());
    EXPECT_EQ(menuItem("makerLinkErrorItem"), nullptr);
}

TEST_F(MixerViewTest, TheMenuReadsLaunchAtLoginEachTimeItOpens)
{
    // Shared with the callbacks, so the test can change the answer after the control has been
    // handed to the view.
    auto enabled = std::make_shared<bool>(false);
    LaunchAtLoginControl control = quietLaunchAtLogin();
    control.isEnabled = [enabled] { return *enabled; };
    control.statusDetail = [enabled] {
        return *enabled ? std::optional<QString>(QStringLiteral("on")) : std::nullopt;
    };
    MixerView &view = showPanel(control);
    // The tray's context menu opens without the panel.
    view.hide();
    QMenu *menu = view.optionsMenu();
    // Searches the menu as it stands. menuItem() would rebuild it first and so hide a menu that
    // fails to update itself on opening.
    const auto itemNamed = [menu](const char *name) -> QAction * {
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                return action;
            }
        }
        return nullptr;
    };
    for (const bool state : {true, false, true}) {
        *enabled = state; // changed elsewhere: the desktop's startup settings, another instance
        // popup() returns at once, where exec() would block the test until the menu closed.
        menu->popup(QPoint(0, 0));
        processEvents();
        ASSERT_NE(itemNamed("launchAtLoginItem"), nullptr);
        EXPECT_EQ(itemNamed("launchAtLoginItem")->isChecked(), state);
        EXPECT_EQ(itemNamed("launchAtLoginDetailItem") != nullptr, state);
        // Closed after each pass, so that the next popup() is a real opening with a new state to
        // read.
        menu->hide();
        processEvents();
    }
}

TEST_F(MixerViewTest, LaunchAtLoginShowsWhatTheServiceReports)
{
    struct Service {
        bool enabled = false;
        int status = 3;
        std::optional<QString> detail = QStringLiteral("Preview startup uses an app-owned LaunchAgent.");
        bool refuse = true;
    };
    auto service = std::make_shared<Service>();
    LaunchAtLoginControl control;
    control.isEnabled = [service] { return service->enabled; };
    control.statusDetail = [service] { return service->detail; };
    control.loginItemStatus = [service] { return service->status; };
    // A refusal throws before anything is changed, so the service still reports its old state; the
    // view has to catch the exception and keep its text for the menu.
    control.setEnabled = [service](bool on) {
        if (service->refuse) {
            throw std::runtime_error("Install this preview build to enable startup.");
        }
        service->enabled = on;
        service->detail =
            on ? std::optional<QString>(QStringLiteral("Preview LaunchAgent is active.")) : std::nullopt;
    };
    MixerView &view = showPanel(control);

    EXPECT_EQ(menuItem("launchAtLoginItem")->text(), QStringLiteral("Launch at Login (Preview)"));
    EXPECT_EQ(menuItem("launchAtLoginDetailItem")->text(), *service->detail);
    EXPECT_EQ(menuItem("launchAtLoginErrorItem"), nullptr);

    // Refused: the error appears under the switch, which shows what the service reports (off).
    menuItem("launchAtLoginItem")->trigger();
    EXPECT_FALSE(view.launchAtLogin());
    // Triggering a checkable action flips its mark by itself, so the rebuilt item must take its
    // state from the service again.
    EXPECT_FALSE(menuItem("launchAtLoginItem")->isChecked());
    ASSERT_NE(menuItem("launchAtLoginErrorItem"), nullptr);
    EXPECT_EQ(menuItem("launchAtLoginErrorItem")->text(),
              QStringLiteral("Install this preview build to enable startup."));
    QStringList texts = menuTexts();
    // The detail line stands between the two: with the switch at index n, the detail is at n + 1
    // and the error at n + 2.
    EXPECT_EQ(texts.indexOf(QStringLiteral("Install this preview build to enable startup.")),
              texts.indexOf(QStringLiteral("Launch at Login (Preview)")) + 2);

    // The error stays across reopening the panel.
    view.hide();
    view.show();
    processEvents();
    // Showing the panel does not count as a new attempt, so it must not clear the error.
    EXPECT_NE(menuItem("launchAtLoginErrorItem"), nullptr);

    // A later success removes it; the label follows the service's status.
    service->refuse = false;
    service->status = 1;
    menuItem("launchAtLoginItem")->trigger();
    EXPECT_TRUE(view.launchAtLogin());
    EXPECT_TRUE(menuItem("launchAtLoginItem")->isChecked());
    EXPECT_EQ(menuItem("launchAtLoginItem")->text(), QStringLiteral("Launch at Login"));
    EXPECT_EQ(menuItem("launchAtLoginErrorItem"), nullptr);
    EXPECT_EQ(menuItem("launchAtLoginDetailItem")->text(), QStringLiteral("Preview LaunchAgent is active."));
}

TEST_F(MixerViewTest, ShowingThePanelRefreshesTheMixer)
{
    startMixer();
    MixerView &view = showPanel();
    view.hide();
    // A player starts; its listener event has not run and the refresh timer has not fired.
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    // No events are processed between this call and the check, so the refresh has to happen within
    // show() itself.
    view.show();
    EXPECT_NE(view.rowFor(kMusic), nullptr);
}

// Rows span the list's width however a row goes while the panel is closed: its app quits, or it is hidden
// (in Manage Apps, or by "brisvel ctl hide"). The list stays at its cap, so its own size does not change.
TEST_F(MixerViewTest, RowsKeepTheListsWidthAfterARowGoesWhileThePanelIsClosed)
{
    startMixer();
    // Kept so that a case below can end one particular process at the hardware level.
    std::vector<hal::AudioObjectID> processes;
    for (int i = 0; i < 11; ++i) {
        processes.push_back(m_session->addPlayer(7100 + i, QStringLiteral("org.example.Player%1").arg(i),
                                                 QStringLiteral("Super Deluxe Ultimate Player %1").arg(i),
                                                 Qt::gray));
    }
    m_mixer->refresh();
    PanelPopup window(new MixerView(*m_mixer, quietLaunchAtLogin()));
    auto *view = static_cast<MixerView *>(window.content());
    window.show();
    processEvents();
    auto *list = view->findChild<QScrollArea *>(QStringLiteral("appList"));
    // The viewport's width leaves out any space a scroll bar takes, so it is the width the rows
    // must fill.
    const int listWidth = list->viewport()->width();
    const int listHeight = list->height();
    ASSERT_GT(listWidth, 0);
    for (AppVolumeRow *row : view->rowsInOrder()) {
        EXPECT_EQ(row->width(), listWidth);
    }

    struct Case {
        const char *what;
        std::function<void()> removeOne;
    };
    // Each case removes a different app, and the removals add up: 11 rows become 10, then 9. Nine
    // is still more than the eight that already exceed the height cap in the scrolling test.
    const Case cases[] = {
        {"its app quits", [&] { m_session->hardware().removeProcess(processes[0]); }},
        {"hidden from the mixer", [&] { m_mixer->setHidden(true, QStringLiteral("org.example.Player1")); }},
    };
    qsizetype rows = view->rowsInOrder().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window.hide();
        processEvents();
        // Runs while the window is hidden, so the rows are rearranged without a visible layout and
        // the next opening has to put their widths right.
        c.removeOne();
        m_mixer->refresh();
        processEvents();
        // Twice: the first opening after the removal, and the next one.
        for (int opening = 0; opening < 2; ++opening) {
            window.show();
            processEvents();
            ASSERT_EQ(view->rowsInOrder().size(), rows - 1);
            EXPECT_EQ(list->height(), listHeight);
            EXPECT_EQ(list->viewport()->width(), listWidth);
            for (AppVolumeRow *row : view->rowsInOrder()) {
                EXPECT_EQ(row->width(), listWidth) << row->entry().name.toStdString();
            }
            window.hide();
            processEvents();
        }
        // The next case counts from what is left: after the first case this is 10, so the second
        // expects 9.
        rows = view->rowsInOrder().size();
    }
}

} // namespace

#include "MixerViewTest.moc"
