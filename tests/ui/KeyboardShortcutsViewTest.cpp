// The "Keyboard Shortcuts" window: keys recorded by pressing them (Escape cancels, Tab is not taken while
// not recording), conflicts between rows and keys another program holds, what a desktop that owns the keys
// gave, a whole shortcut made and removed with the keyboard alone, the accessible names, and "Add shortcut…"
// of Manage Apps and of a panel row.
#include "KeyboardShortcutsView.h"
#include "KeyRecorderButton.h"
#include "KeyboardShortcuts.h"
#include "ManageAppsRow.h"
#include "ManageAppsView.h"
#include "ShortcutGrabber.h"
#include "ShortcutRow.h"
#include "UiFixture.h"

#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

// A grabber whose problems and assigned keys the test sets; it records what it was given.
class FakeGrabber : public ShortcutGrabber {
public:
    // The signal goes out before bind() returns, so a slot connected directly reads problem() and
    // assignedKeys() during the call. A test therefore fills those lists before it sets shortcuts.
    void bind(const ShortcutBindings &bindings, const QStringList &descriptions) override
    {
        bound = bindings;
        boundDescriptions = descriptions;
        emit problemsChanged();
    }
    void release() override {}
    // value() gives an empty string for an index outside the list, so a test may set fewer entries
    // than there are bindings; empty means no problem.
    [[nodiscard]] QString problem(int index) const override { return problems.value(index); }
    [[nodiscard]] bool desktopOwnsKeys() const override { return ownsKeys; }
    [[nodiscard]] QString assignedKeys(int index) const override { return assigned.value(index); }

    ShortcutBindings bound;
    QStringList boundDescriptions;
    QStringList problems;
    QStringList assigned;
    bool ownsKeys = false;
};

// An empty app stands for the app in front. The default step of 5 is also what a new row stores
// when its step is left alone.
ShortcutBinding binding(const QString &app, ShortcutAction action, const QString &keys, int step = 5)
{
    ShortcutBinding b;
    b.appKey = app;
    b.action = action;
    b.keys = keys;
    b.stepPercent = step;
    return b;
}

class KeyboardShortcutsViewTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The players are there before the mixer starts, so no refresh() is needed afterwards.
        m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
        m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
        startMixer();
        m_grabber = new FakeGrabber;
        m_shortcuts = std::make_unique<KeyboardShortcuts>(*m_mixer, nullptr, m_grabber);
    }
    void TearDown() override
    {
        // KeyboardShortcuts works on *m_mixer, so it goes before the base class takes its things
        // down. The grabber goes with it, and m_grabber must not be used after this.
        m_shortcuts.reset();
        UiFixture::TearDown();
    }

    // The window shown and active, so that focus and keys work as for a user.
    std::unique_ptr<KeyboardShortcutsView> openView()
    {
        // The view keeps a pointer to m_shortcuts. The test body owns the view, so it is destroyed
        // before TearDown() frees them. A test sets its shortcuts and grabber first when the rows
        // should show them from the start.
        auto view = std::make_unique<KeyboardShortcutsView>(*m_mixer, m_shortcuts.get());
        view->show();
        view->activateWindow();
        // An ASSERT cannot be used in a function that returns a value, so a window that fails to
        // become active is reported and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return view;
    }

    // Sends the key to whatever has the focus, so a test also fails when the focus is in the wrong
    // place. The ASSERT leaves only press(), not the calling test.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
    }

    FakeGrabber *m_grabber = nullptr; // owned by m_shortcuts
    std::unique_ptr<KeyboardShortcuts> m_shortcuts;
};

TEST_F(KeyboardShortcutsViewTest, PressingKeysRecordsThemAndEscapeCancelsWithoutClosing)
{
    const auto view = openView();
    ShortcutRow *row = view->addRow(kMusic);
    ASSERT_EQ(QApplication::focusWidget(), row->recorder()) << "an app chosen already: the keys are next";
    EXPECT_EQ(row->appChoice()->currentText(), QStringLiteral("Cadence Music"));
    EXPECT_TRUE(m_mixer->shortcuts().isEmpty()) << "a row without keys is not stored";

    press(Qt::Key_Space);
    ASSERT_TRUE(row->recorder()->isRecording());
    press(Qt::Key_Escape);
    EXPECT_FALSE(row->recorder()->isRecording());
    EXPECT_TRUE(view->isVisible()) << "Escape while recording cancels the recording, not the window";
    EXPECT_TRUE(m_mixer->shortcuts().isEmpty());

    press(Qt::Key_Space);
    press(Qt::Key_Control, Qt::ControlModifier); // modifiers alone wait for their key
    EXPECT_TRUE(row->recorder()->isRecording());
    press(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    // Action and step were not touched, so the row's defaults, volume up by 5, are stored. The
    // stored keys are portable text, while the recorder describes them below in the platform's own
    // notation, which can differ.
    EXPECT_EQ(m_mixer->shortcuts(),
              (ShortcutBindings{binding(kMusic, ShortcutAction::volumeUp, QStringLiteral("Ctrl+Shift+F9"))}));
    EXPECT_EQ(m_grabber->bound, m_mixer->shortcuts()) << "grabbed again at once";
    EXPECT_EQ(m_grabber->boundDescriptions, QStringList{QStringLiteral("Volume up: Cadence Music")});
    EXPECT_EQ(row->recorder()->accessibleDescription(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9).toString(QKeySequence::NativeText));

    press(Qt::Key_Tab); // not recording: Tab moves on
    EXPECT_EQ(QApplication::focusWidget(), row->removeButton());
}

TEST_F(KeyboardShortcutsViewTest, ConflictsAndKeysAnotherProgramHoldsAreSaidOnTheirRows)
{
    // One text per shortcut, in the same order; the two empty ones leave their rows to the
    // conflict check.
    m_grabber->problems = {QStringLiteral("Another program already uses Meta+M."), QString(), QString()};
    m_mixer->setShortcuts({binding(kMusic, ShortcutAction::toggleMute, QStringLiteral("Meta+M")),
                           binding(kBrowser, ShortcutAction::volumeUp, QStringLiteral("Ctrl+F9")),
                           binding({}, ShortcutAction::volumeDown, QStringLiteral("Ctrl+F9"))});
    const auto view = openView();
    ASSERT_EQ(view->rows().size(), 3);
    EXPECT_EQ(view->rows().at(0)->note(), QStringLiteral("Another program already uses Meta+M."));
    EXPECT_EQ(view->rows().at(1)->note(), QString());
    // The second and third shortcuts are for different apps and actions, yet equal keys alone make
    // a conflict. The earlier one keeps them and the later one carries the note. Index 1 is called
    // shortcut 2, as numbering starts at 1.
    EXPECT_EQ(view->rows().at(2)->note(),
              QStringLiteral("%1 is already the keys of shortcut 2; only that one works.")
                  .arg(QKeySequence(Qt::CTRL | Qt::Key_F9).toString(QKeySequence::NativeText)));
    EXPECT_FALSE(view->rows().at(0)->stepChoice()->isEnabled()) << "mute has no step";
    EXPECT_EQ(view->rows().at(2)->appChoice()->currentText(), QStringLiteral("App in front"));
}

TEST_F(KeyboardShortcutsViewTest, ADesktopThatOwnsTheKeysIsSaidAndTheKeysItGaveAreShown)
{
    m_grabber->ownsKeys = true;
    m_grabber->assigned = {QStringLiteral("Super+M")};
    m_mixer->setShortcuts({binding(kMusic, ShortcutAction::toggleMute, QStringLiteral("Meta+M"))});
    const auto view = openView();
    EXPECT_TRUE(view->headerText().startsWith(QStringLiteral("Your desktop owns the final keys")));
    EXPECT_EQ(view->rows().at(0)->note(), QStringLiteral("The desktop gave it: Super+M"));

    // A null grabber stands for a system where keys cannot be grabbed at all; the header then
    // names a command to use instead. The object is declared before its view, so it outlives it.
    KeyboardShortcuts none(*m_mixer, nullptr, nullptr);
    const KeyboardShortcutsView without(*m_mixer, &none);
    EXPECT_TRUE(without.headerText().contains(QStringLiteral("brisvel ctl up focused")));
}

TEST_F(KeyboardShortcutsViewTest, AShortcutIsMadeAndRemovedWithTheKeyboardAlone)
{
    const auto view = openView();
    view->addButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_EQ(view->rows().size(), 1);
    ShortcutRow *row = view->rows().front();
    // Without an app given, the focus starts at the app choice, not at the recorder as after
    // addRow(kMusic).
    EXPECT_EQ(QApplication::focusWidget(), row->appChoice());
    EXPECT_EQ(row->appChoice()->currentText(), QStringLiteral("App in front"));
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row->actionChoice());
    press(Qt::Key_Down);
    EXPECT_EQ(row->actionChoice()->currentText(), QStringLiteral("Volume down"));
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row->stepChoice());
    // Two steps up from the default: 5, 6, 7.
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(row->stepChoice()->value(), 7);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row->recorder());
    press(Qt::Key_Return);
    // Return has started the recording, so Down is taken as part of the shortcut and does not move
    // anything.
    press(Qt::Key_Down, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(m_mixer->shortcuts(), (ShortcutBindings{binding({}, ShortcutAction::volumeDown,
                                                              QStringLiteral("Meta+Alt+Down"), 7)}));
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row->removeButton());
    press(Qt::Key_Space);
    // Lets the removal finish before the view is asked. The row may be gone from here on, so its
    // pointer is not used again.
    processEvents();
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(m_mixer->shortcuts().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), view->addButton()) << "the focus is not lost with the row";
}

TEST_F(KeyboardShortcutsViewTest, EveryControlOfARowHasItsNumberedAccessibleName)
{
    // Both shortcuts have the same action, so the number is what tells their controls apart.
    m_mixer->setShortcuts({binding(kMusic, ShortcutAction::volumeUp, QStringLiteral("F7")),
                           binding(kBrowser, ShortcutAction::volumeUp, QStringLiteral("F8"))});
    const auto view = openView();
    const ShortcutRow *second = view->rows().at(1);
    EXPECT_EQ(second->appChoice()->accessibleName(), QStringLiteral("App of shortcut 2"));
    EXPECT_EQ(second->actionChoice()->accessibleName(), QStringLiteral("Action of shortcut 2"));
    EXPECT_EQ(second->stepChoice()->accessibleName(), QStringLiteral("Step of shortcut 2"));
    EXPECT_EQ(second->recorder()->accessibleName(), QStringLiteral("Keys of shortcut 2"));
    EXPECT_EQ(second->removeButton()->accessibleName(), QStringLiteral("Remove shortcut 2"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Keyboard Shortcuts"));
}

TEST_F(KeyboardShortcutsViewTest, ManageAppsOffersAddShortcutForTheApp)
{
    m_mixer->setVolume(0.5F, kMusic); // listed at a custom volume: Manage Apps knows it
    m_mixer->refresh();
    ManageAppsView manage(*m_mixer);
    QSignalSpy requested(&manage, &ManageAppsView::addShortcutRequested);
    ManageAppsRow *row = manage.rowFor(kMusic);
    ASSERT_NE(row, nullptr);
    // The menu is made without a parent, so the test has to delete it. Triggering the item
    // directly avoids opening the menu, which would wait for the user.
    std::unique_ptr<QMenu> menu(row->createContextMenu(nullptr));
    auto *item = menu->findChild<QAction *>(QStringLiteral("addShortcutItem"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Add shortcut\u2026"));
    item->trigger();
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.front().front().toString(), kMusic);
}

} // namespace
