// What a screen reader gets, through the same accessibility interfaces Qt's AT-SPI bridge reads: the tray's
// panel is a child of the application while it shows, every control in it and in Manage Apps has a role and
// a name, meters and sliders have values, decorations are left out, and nothing unnamed takes focus.
#include "AppVolumeRow.h"
#include "BrisvelApp.h"
#include "LevelMeter.h"
#include "ManageAppsView.h"
#include "MixerView.h"
#include "PanelPopup.h"
#include "SwitchButton.h"
#include "UiFixture.h"
#include "VolumeOsd.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace {

// The accessible children of an interface.
QList<QAccessibleInterface *> childrenOf(QAccessibleInterface *parent)
{
    // Null entries are dropped, so callers may use each result without a check. Order follows the
    // child index, which the row test relies on when it compares the whole list of children.
    QList<QAccessibleInterface *> children;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (QAccessibleInterface *child = parent->child(i)) {
            children << child;
        }
    }
    return children;
}

// Every interface below root, depth first.
QList<QAccessibleInterface *> subtreeOf(QAccessibleInterface *root)
{
    // The root itself is not in the result, only what lies below it. A parent comes before its own
    // descendants, and the recursion ends at interfaces without children.
    QList<QAccessibleInterface *> all;
    for (QAccessibleInterface *child : childrenOf(root)) {
        all << child << subtreeOf(child);
    }
    return all;
}

// Looks at direct children only, not the whole subtree, and compares the QObject behind each
// interface. A null result means the object is not listed there, which the panel test accepts as
// one form of "closed".
QAccessibleInterface *childFor(QAccessibleInterface *parent, const QObject *object)
{
    for (QAccessibleInterface *child : childrenOf(parent)) {
        if (child->object() == object) {
            return child;
        }
    }
    return nullptr;
}

// The roles that must have a name even if the object cannot take focus. Objects with other roles
// are still caught by the focusable check in expectEveryControlNamed.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::Slider:
    case QAccessible::ProgressBar:
    case QAccessible::ScrollBar:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// Labels a failure with object name, accessible name and role number. The two-argument arg fills
// %1 and %2 in one pass, which leaves %3 for the role. An interface without a QObject shows as
// "?".
QString describe(QAccessibleInterface *iface)
{
    return QStringLiteral("%1 \"%2\" (role %3)")
        .arg(iface->object() != nullptr ? iface->object()->objectName() : QStringLiteral("?"),
             iface->text(QAccessible::Name))
        .arg(static_cast<int>(iface->role()));
}

// What a reader finds in a window: every control and every focusable object is named, nothing in it is a
// decoration, and no object has the invalid role.
void expectEveryControlNamed(QAccessibleInterface *window)
{
    // The window's own name and role are outside this loop, because subtreeOf leaves the root out,
    // so the tests check those themselves.
    for (QAccessibleInterface *iface : subtreeOf(window)) {
        SCOPED_TRACE(describe(iface).toStdString());
        // Only this interface is skipped. The list is flat, so its descendants are still visited
        // and judged by their own state.
        if (iface->state().invisible) {
            continue;
        }
        EXPECT_NE(iface->role(), QAccessible::NoRole);
        if (isControl(iface->role()) || iface->state().focusable) {
            EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty());
        }
        // An interface without a QObject gets an empty name here, which matches none of the
        // decoration names, so it passes this check.
        const QString name = iface->object() != nullptr ? iface->object()->objectName() : QString();
        EXPECT_FALSE(name == QLatin1String("icon") || name == QLatin1String("statusDot") ||
                     name == QLatin1String("runningDot") || name.endsWith(QLatin1String("Symbol")))
            << "a decoration is in the tree";
    }
}

// Adds nothing to UiFixture; the type gives these tests a suite of their own, and the session and
// mixer members they use come from the base.
class AccessibilityTest : public UiFixture {};

TEST_F(AccessibilityTest, TheTraysPanelIsInTheApplicationsTreeWithEveryRowsControls)
{
    startMixer();
    m_session->addStandardPlayers();
    m_session->addSystemSounds(41010);
    m_mixer->refresh();
    // The volumes differ on purpose in effect: one row at 80 percent and one at zero, so the loop
    // over the rows meets both an unmuted and a muted status text.
    m_mixer->setVolume(0.8F, kMusic);
    m_mixer->setVolume(0.0F, kBrowser);
    playThrough(kMusic, 0.25F);
    BrisvelApp app(*m_mixer, quietLaunchAtLogin());
    QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    // Before the first show the panel may be missing from the children or listed as invisible.
    // Either counts as hidden, so a null result must not fail here.
    QAccessibleInterface *notShown = childFor(application, app.panelWindow());
    EXPECT_TRUE(notShown == nullptr || notShown->state().invisible) << "not shown while closed";

    app.togglePanel();
    processEvents();
    ASSERT_TRUE(app.panelWindow()->isVisible());
    QAccessibleInterface *window = childFor(application, app.panelWindow());
    ASSERT_NE(window, nullptr) << "the open panel is a child of the application";
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Brisvel"));
    expectEveryControlNamed(window);

    // The list is named and is no focus stop of its own.
    auto *list = app.panel()->findChild<QScrollArea *>(QStringLiteral("appList"));
    QAccessibleInterface *listInterface = QAccessible::queryAccessibleInterface(list);
    EXPECT_EQ(listInterface->text(QAccessible::Name), QStringLiteral("Apps"));
    EXPECT_EQ(list->focusPolicy(), Qt::NoFocus);

    // Stops the test if the rows are not there. With an empty list the loop below would check
    // nothing and still pass.
    ASSERT_EQ(app.panel()->rowsInOrder().size(), 4);
    for (AppVolumeRow *row : app.panel()->rowsInOrder()) {
        // One copy of the entry supplies all the expected texts for this row, so they describe a
        // single state.
        const AppVolumeEntry entry = row->entry();
        SCOPED_TRACE(entry.name.toStdString());
        QAccessibleInterface *rowInterface = QAccessible::queryAccessibleInterface(row);
        // Comparing pointers works because Qt caches one interface per object: the query returns
        // the same instance that the walk down from the window finds.
        ASSERT_TRUE(subtreeOf(window).contains(rowInterface)) << "every row is reachable from the window";
        // Both values come from the row's own static rules, so this test checks that a reader is
        // told what the row shows, not how rounding works. A volume of 0.8 gives 80, hence "80%"
        // on the label and "80 percent" on the slider.
        const int pct = AppVolumeRow::percent(entry.volume);
        const bool muted = AppVolumeRow::isMuted(entry.volume);

        struct Expected {
            // Used twice: to look up the widget inside the row, and as the expected entry in the
            // ordered list of children.
            const char *objectName;
            QAccessible::Role role;
            QString name;
            QString value; // empty: not checked
        };
        // The order of this table matters, since it is compared with the order of the row's
        // children. The lowered, limited and outputName labels are expected in the tree even when
        // they have nothing to say; their name is then empty. A new control in the row needs a
        // line here at its place in the reading order.
        const Expected expected[] = {
            {"name", QAccessible::StaticText, entry.name, {}},
            {"status", QAccessible::StaticText, AppVolumeRow::statusText(entry.isAudible, muted), {}},
            {"lowered",
             QAccessible::StaticText,
             entry.isLowered ? entry.name + QStringLiteral(" is lowered during a call") : QString(),
             {}},
            {"limited",
             QAccessible::StaticText,
             entry.isLimiting ? entry.name + QStringLiteral(" is held down by the limiter") : QString(),
             {}},
            {"outputName",
             QAccessible::StaticText,
             entry.outputName.isEmpty() ? QString() : QStringLiteral("Plays on ") + entry.outputName,
             {}},
            {"percent", QAccessible::StaticText, QStringLiteral("%1%").arg(pct), {}},
            {"levelMeter", QAccessible::ProgressBar, entry.name + QStringLiteral(" level"),
             LevelMeter::accessibleLevelText(entry.level)},
            {"mute", QAccessible::Button, QStringLiteral("Mute ") + entry.name, {}},
            {"volume", QAccessible::Slider, entry.name + QStringLiteral(" volume"),
             QStringLiteral("%1 percent").arg(pct)},
            {"reset",
             QAccessible::Button,
             QStringLiteral("Reset ") + entry.name + QStringLiteral(" volume"),
             {}},
            {"output", QAccessible::ButtonMenu, QStringLiteral("Output for ") + entry.name, {}},
        };
        QStringList listed;
        for (QAccessibleInterface *child : childrenOf(rowInterface)) {
            listed << child->object()->objectName();
        }
        QStringList wanted;
        for (const Expected &e : expected) {
            wanted << QString::fromLatin1(e.objectName);
        }
        // Comparing whole lists fails on a missing child, an extra one, a duplicate or a changed
        // order, which the lookups by name below would not all notice.
        EXPECT_EQ(listed, wanted) << "the row's children, without its icon and status dot";
        for (const Expected &e : expected) {
            SCOPED_TRACE(e.objectName);
            QAccessibleInterface *child =
                childFor(rowInterface, row->findChild<QWidget *>(QString::fromLatin1(e.objectName)));
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->role(), e.role);
            EXPECT_EQ(child->text(QAccessible::Name), e.name);
            // An empty value leaves the Value text unchecked; it does not require that text to be
            // empty.
            if (!e.value.isEmpty()) {
                EXPECT_EQ(child->text(QAccessible::Value), e.value);
            }
        }

        // Values in the units a reader speaks: the slider in percent, the meter as the level 0 … 1.
        QAccessibleValueInterface *slider =
            QAccessible::queryAccessibleInterface(row->findChild<QWidget *>(QStringLiteral("volume")))
                ->valueInterface();
        ASSERT_NE(slider, nullptr);
        // The value is in percent with one decimal, from a volume rounded to thousandths. For
        // example 0.125 gives 125 and then 12.5, while the percent text reads 13. Rounding first
        // also removes the float error of volumes such as 0.8.
        EXPECT_DOUBLE_EQ(slider->currentValue().toDouble(), std::round(entry.volume * 1000.0) / 10.0);
        EXPECT_DOUBLE_EQ(slider->minimumValue().toDouble(), 0.0);
        EXPECT_DOUBLE_EQ(slider->maximumValue().toDouble(), 100.0);
        QAccessibleInterface *meter =
            QAccessible::queryAccessibleInterface(row->findChild<QWidget *>(QStringLiteral("levelMeter")));
        // The level is offered as the description too, with the same wording as the Value text
        // checked in the table.
        EXPECT_EQ(meter->text(QAccessible::Description), LevelMeter::accessibleLevelText(entry.level));
    }
    // The audible app's meter reads its level.
    AppVolumeRow *music = app.panel()->rowFor(kMusic);
    // Depends on the playThrough call before the app was built. Without an audible level the "0
    // percent" comparison below would say nothing about the meter.
    ASSERT_TRUE(music->entry().isAudible);
    EXPECT_NE(LevelMeter::accessibleLevelText(music->entry().level), QStringLiteral("0 percent"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(music->findChild<QWidget *>(QStringLiteral("volume")))
                  ->text(QAccessible::Value),
              QStringLiteral("80 percent"));

    // A reader can set the volume through the slider's value, in percent.
    QAccessible::queryAccessibleInterface(music->findChild<QWidget *>(QStringLiteral("volume")))
        ->valueInterface()
        ->setCurrentValue(35.0);
    processEvents();
    // Shows that the value travels the whole way: 35 percent set on the slider's interface arrives
    // in the mixer as 0.35.
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kMusic), 0.35F);

    app.togglePanel();
    processEvents();
    // Closed, it is hidden from readers (Qt keeps a window that was shown among the children, invisible).
    QAccessibleInterface *closed = childFor(application, app.panelWindow());
    EXPECT_TRUE(closed == nullptr || closed->state().invisible);
}

// What a reader is told about events while the test runs, instead of the platform's bridge.
class AccessibleEvents {
public:
    // The wait of up to five seconds happens only when the environment variable is set, and its
    // result is dropped. Tests must therefore ask QAccessible::isActive() after constructing this
    // object and decide whether to fail or skip.
    AccessibleEvents()
    {
        // The bridge goes active once it has reached the accessibility bus (where there is one).
        if (qEnvironmentVariableIsSet("BRISVEL_TEST_ACCESSIBILITY_BUS")) {
            (void)QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
        }
        // Set before the handler is installed, because the handler uses the pointer without a null
        // check.
        s_events = &m_events;
        // Qt takes a plain function pointer, so the lambda cannot capture this object and goes
        // through the static pointer instead. While it is installed, events are recorded here and
        // not passed on to the previous handler.
        m_previous = QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            s_events->append({event->type(), event->object()});
        });
    }
    // The reverse of the constructor: the old handler goes back first, so no event can reach the
    // lambda once the pointer is null.
    ~AccessibleEvents()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_events = nullptr;
    }
    // A copy would restore the handler a second time and clear the static pointer while the first
    // object still records.
    AccessibleEvents(const AccessibleEvents &) = delete;
    AccessibleEvents &operator=(const AccessibleEvents &) = delete;

    void clear() { m_events.clear(); }
    // The objects (by name) that had an event of this type, in order, e.g. "volume,percent".
    [[nodiscard]] std::string objectsWith(QAccessible::Event type) const
    {
        // Repeats are kept, so a control that announces twice gives "volume,volume" and fails an
        // exact comparison. No matching event gives an empty string. Names are read now, not when
        // the event arrived, so the recorded objects must still exist.
        QStringList names;
        for (const auto &[eventType, object] : m_events) {
            if (eventType == type) {
                names << (object != nullptr ? object->objectName() : QStringLiteral("?"));
            }
        }
        return names.join(QLatin1Char(',')).toStdString();
    }

private:
    // Shared by all instances, so only one recorder may be alive at a time: a second would
    // redirect the events to itself and clear the pointer when it goes.
    static inline QList<std::pair<QAccessible::Event, QObject *>> *s_events = nullptr;
    // The object pointers are borrowed, not owned; an event may also come with none.
    QList<std::pair<QAccessible::Event, QObject *>> m_events;
    QAccessible::UpdateHandler m_previous = nullptr;
};

TEST_F(AccessibilityTest, RowsAreNamedListItemsMuteIsAToggleAndTheMeterCannotBeChanged)
{
    startMixer();
    m_session->addStandardPlayers();
    m_mixer->refresh();
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    processEvents();
    QAccessibleInterface *list =
        QAccessible::queryAccessibleInterface(view.findChild<QWidget *>(QStringLiteral("appRows")));
    EXPECT_EQ(list->role(), QAccessible::List);
    QStringList items;
    for (QAccessibleInterface *item : childrenOf(list)) {
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        items << item->text(QAccessible::Name);
    }
    QStringList names;
    for (AppVolumeRow *row : view.rowsInOrder()) {
        names << row->entry().name;
    }
    // Names are compared in order, so the accessible list must follow the same sequence as
    // rowsInOrder.
    EXPECT_EQ(items, names) << "one item per app, named after it";

    AppVolumeRow *music = view.rowFor(kMusic);
    auto *mute = music->findChild<QToolButton *>(QStringLiteral("mute"));
    QAccessibleInterface *muteInterface = QAccessible::queryAccessibleInterface(mute);
    struct MuteCase {
        float volume;
        bool pressed;
    };
    // Goes to muted and back, so a toggle state that sticks after the first mute would fail in the
    // third case. It also leaves the volume at 0.7, which the action below starts from.
    for (const MuteCase c : {MuteCase{0.7F, false}, MuteCase{0.0F, true}, MuteCase{0.7F, false}}) {
        SCOPED_TRACE(c.volume);
        m_mixer->setVolume(c.volume, kMusic);
        processEvents();
        EXPECT_EQ(muteInterface->role(), QAccessible::Button);
        EXPECT_EQ(muteInterface->text(QAccessible::Name), QStringLiteral("Mute Cadence Music")) << "one name";
        EXPECT_TRUE(muteInterface->state().checkable);
        EXPECT_EQ(muteInterface->state().checked, c.pressed);
        EXPECT_EQ(muteInterface->state().pressed, c.pressed);
    }
    // Its action toggles it, through the mixer.
    ASSERT_NE(muteInterface->actionInterface(), nullptr);
    // The exact list means toggling is the one action offered.
    EXPECT_EQ(muteInterface->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::toggleAction()});
    muteInterface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    processEvents();
    // The music app was at 0.7, so one toggle mutes it to exactly zero.
    EXPECT_EQ(m_mixer->volumeFor(kMusic), 0.0F);
    EXPECT_TRUE(muteInterface->state().pressed);

    // The level is read, never set: no value interface (a bridge offers Increase and Decrease for one), no
    // action that changes it.
    QAccessibleInterface *meter =
        QAccessible::queryAccessibleInterface(music->findChild<QWidget *>(QStringLiteral("levelMeter")));
    EXPECT_EQ(meter->role(), QAccessible::ProgressBar);
    EXPECT_EQ(meter->valueInterface(), nullptr);
    EXPECT_TRUE(meter->state().readOnly);
    // A meter without an action interface is fine and counts as having no actions.
    const QStringList meterActions =
        meter->actionInterface() != nullptr ? meter->actionInterface()->actionNames() : QStringList();
    EXPECT_FALSE(meterActions.contains(QAccessibleActionInterface::increaseAction()));
    EXPECT_FALSE(meterActions.contains(QAccessibleActionInterface::decreaseAction()));
}

TEST_F(AccessibilityTest, ASliderStepAnnouncesOnlyWhatChanged)
{
    startMixer();
    m_session->addStandardPlayers();
    m_mixer->refresh();
    m_mixer->setVolume(0.5F, kMusic);
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    view.activateWindow();
    // Keyboard focus needs an active window, so the test stops here rather than send keys to a
    // slider that cannot hold focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    processEvents();
    auto *slider = view.rowFor(kMusic)->findChild<QSlider *>(QStringLiteral("volume"));
    // Focus is given and its events are processed before the recorder exists, so they do not mix
    // with those of the key steps.
    slider->setFocus(Qt::TabFocusReason);
    processEvents();

    AccessibleEvents events;
    // Without an active bridge there are no events to compare. That is a failure in the run that
    // promises an accessibility bus and a skip elsewhere.
    if (!QAccessible::isActive()) {
        if (qEnvironmentVariableIsSet("BRISVEL_TEST_ACCESSIBILITY_BUS")) {
            FAIL() << "Qt's accessibility bridge did not come up";
        }
        GTEST_SKIP() << "no accessibility bridge on this platform (the accessibility-bus run has it)";
    }
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        // Each step is judged on its own events; without this the second step would read
        // "volume,volume".
        events.clear();
        QTest::keyClick(slider, Qt::Key_Right);
        processEvents();
        // One press of Right moves the volume by one percent, so from 0.5 the three steps give
        // 0.51, 0.52 and 0.53.
        EXPECT_FLOAT_EQ(m_mixer->volumeFor(kMusic), 0.51F + 0.01F * static_cast<float>(step));
        EXPECT_EQ(events.objectsWith(QAccessible::ValueChanged), "volume");
        // The percent beside the slider is the one text that changed.
        EXPECT_EQ(events.objectsWith(QAccessible::NameChanged), "percent");
        // An empty string means no such event at all: a volume step must not make a reader repeat
        // any description.
        EXPECT_EQ(events.objectsWith(QAccessible::DescriptionChanged), "");
    }
}

TEST_F(AccessibilityTest, TheOpenOptionsMenuIsInThePanelsTree)
{
    startMixer();
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    processEvents();
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&view);
    // Walks the tree afresh on each call, because the menu enters and leaves it as it opens and
    // closes. It matches on the menu object, not on an interface kept from earlier.
    const auto menuInTree = [&]() -> QAccessibleInterface * {
        for (QAccessibleInterface *iface : subtreeOf(window)) {
            if (iface->object() == view.optionsMenu()) {
                return iface;
            }
        }
        return nullptr;
    };
    EXPECT_EQ(menuInTree(), nullptr) << "closed, it is not listed";
    // popup returns at once, unlike exec, so the test can go on to inspect the tree while the menu
    // is open.
    view.optionsMenu()->popup(view.mapToGlobal(QPoint(10, 10)));
    processEvents();
    QAccessibleInterface *menu = menuInTree();
    ASSERT_NE(menu, nullptr) << "open, a reader finds it";
    EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
    QStringList items;
    for (QAccessibleInterface *item : childrenOf(menu)) {
        items << item->text(QAccessible::Name);
    }
    // The item ends in the single ellipsis character, so a text with three full stops would not
    // match. On failure the items found are printed, separated by bars.
    EXPECT_TRUE(items.contains(QStringLiteral("Manage Apps\u2026")))
        << items.join(QLatin1Char('|')).toStdString();
    view.optionsMenu()->hide();
    processEvents();
    EXPECT_EQ(menuInTree(), nullptr);
}

TEST_F(AccessibilityTest, LevelValuesForEveryKindOfLevel)
{
    struct Case {
        float level;
        double value;
        const char *text;
    };
    // Values are clamped to 0 … 1 and not-a-number reads as zero. The last case separates value
    // from text: 0.004 is kept as a number, but 0.4 percent is spoken as "0 percent".
    const Case cases[] = {
        {0.0F, 0.0, "0 percent"},     {0.25F, 0.25, "25 percent"},
        {1.0F, 1.0, "100 percent"},   {3.0F, 1.0, "100 percent"}, // a peak above full scale reads as full
        {-0.5F, 0.0, "0 percent"},    {std::numeric_limits<float>::quiet_NaN(), 0.0, "0 percent"},
        {0.004F, 0.004, "0 percent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        // A tolerance is needed because the level starts as a float: 0.004F is not exactly the
        // double 0.004.
        EXPECT_NEAR(LevelMeter::accessibleLevel(c.level), c.value, 1e-6);
        EXPECT_EQ(LevelMeter::accessibleLevelText(c.level), QString::fromLatin1(c.text));
    }
}

TEST_F(AccessibilityTest, ManageAppsNamesEveryRowsSwitchAndForgetButtonAndSaysWhichRun)
{
    startMixer();
    const hal::AudioObjectID gone =
        m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    m_mixer->refresh();
    // The app is removed only after a refresh has seen it running. The second refresh then leaves
    // it known but not running, which gives the view one row of each kind.
    m_session->hardware().removeProcess(gone);
    m_mixer->refresh();
    ManageAppsView view(*m_mixer);
    view.show();
    processEvents();
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&view);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Manage Apps"));
    expectEveryControlNamed(window);

    struct Expected {
        QString id;
        QString name;
        QString running;
    };
    const Expected expected[] = {{kMusic, QStringLiteral("Cadence Music"), QStringLiteral("Not running")},
                                 {kBrowser, QStringLiteral("Wayfarer Browser"), QStringLiteral("Running")}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.name.toStdString());
        ManageAppsRow *row = view.rowFor(e.id);
        ASSERT_NE(row, nullptr);
        QAccessibleInterface *rowInterface = QAccessible::queryAccessibleInterface(row);
        QStringList names;
        for (QAccessibleInterface *child : childrenOf(rowInterface)) {
            names << child->text(QAccessible::Name);
        }
        // An exact list again: name, running state, show switch and forget button, in that reading
        // order. Both controls include the app's name, so they make sense when heard on their own.
        EXPECT_EQ(names, (QStringList{e.name, e.running, QStringLiteral("Show ") + e.name,
                                      QStringLiteral("Forget ") + e.name}));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(row->showSwitch())->role(), QAccessible::CheckBox);
        // Nothing in this test changes the switch, so on is the state an app starts with, running
        // or not.
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(row->showSwitch())->state().checked);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(row->forgetButton())->role(), QAccessible::Button);
    }
}

// A shortcut's change is announced: on Qt 6.8 and later as an announcement, before as an alert whose name is
// what to say.
TEST_F(AccessibilityTest, TheOnScreenDisplayAnnouncesTheChange)
{
    startMixer();
    VolumeOsd osd(*m_mixer);
    // Must exist before showChange, or the announcement would go unrecorded.
    AccessibleEvents events;
    if (!QAccessible::isActive()) {
        if (qEnvironmentVariableIsSet("BRISVEL_TEST_ACCESSIBILITY_BUS")) {
            FAIL() << "Qt's accessibility bridge did not come up";
        }
        GTEST_SKIP() << "no accessibility bridge on this platform (the accessibility-bus run has it)";
    }
    VolumeChange change;
    change.key = kMusic;
    change.name = QStringLiteral("Cadence Music");
    change.volume = 0.55F;
    change.playing = true;
    osd.showChange(change);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // The exact match also requires that the display announces once, not several times, for one
    // change.
    EXPECT_EQ(events.objectsWith(QAccessible::Announcement), "volumeOsd");
#else
    EXPECT_EQ(events.objectsWith(QAccessible::Alert), "volumeOsd");
#endif
    // Checked on both sides of the version switch: the accessible name carries the app and its
    // volume, with 0.55 read as 55 percent.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&osd)->text(QAccessible::Name),
              QStringLiteral("Cadence Music, 55 percent"));
}

} // namespace
