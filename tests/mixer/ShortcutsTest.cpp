// Keyboard shortcuts in the mixer's preferences: none by default, stored under their own key so that files
// written before them load (and stay) as they were, damaged bindings left out one by one, moved with an app's
// other settings when its key changes, dropped by forget; and the key of the app a window's process belongs
// to, folded as the processes that play are.
#include "MixerFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>

namespace {

// Each test drives an AudioMixer through its public calls and compares what it returns with the
// JSON in the defaults file. The bindings are read when the mixer starts, so a test that needs
// given file contents writes them before start(), and one that checks loading drops the mixer and
// starts another. A binding with an empty app key belongs to the app in front, not to a particular
// app. The process tests use the fixture's simulated desktop entries and proc tree to decide which
// key a pid gets.
const QString kA = QStringLiteral("org.example.A");

// The default step of 5 is also what the tests expect for a binding whose stored entry names no
// step, such as the toggle-mute ones.
ShortcutBinding binding(const QString &app, ShortcutAction action, const QString &keys, int step = 5)
{
    ShortcutBinding b;
    b.appKey = app;
    b.action = action;
    b.keys = keys;
    b.stepPercent = step;
    return b;
}

class ShortcutsTest : public MixerTest {};

TEST_F(ShortcutsTest, NoneByDefaultAndAFileWrittenBeforeShortcutsStaysAsItWas)
{
    // The comparison is byte for byte, so even a rewrite with equal values but other spacing would
    // fail.
    const QByteArray before =
        R"({"hiddenAppKeys": ["org.example.B"], "perAppVolumes": {"org.example.A": 0.5}})";
    writeDefaults(before);
    start();
    EXPECT_TRUE(m_mixer->shortcuts().isEmpty());
    // Forces out a write that is still pending, which the comparison below would otherwise miss.
    m_defaults->flush();
    QFile file(defaultsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before) << "loading writes nothing";
}

TEST_F(ShortcutsTest, BindingsAreStoredAndReadBackAndDamagedOnesAreLeftOut)
{
    start();
    const ShortcutBindings bindings{binding(kA, ShortcutAction::volumeUp, QStringLiteral("Ctrl+Alt+Up"), 10),
                                    binding({}, ShortcutAction::toggleMute, QStringLiteral("Meta+M"))};
    QSignalSpy changed(m_mixer.get(), &AudioMixer::shortcutsChanged);
    m_mixer->setShortcuts(bindings);
    m_mixer->setShortcuts(bindings);
    EXPECT_EQ(changed.count(), 1) << "announced only when they changed";
    const QJsonArray stored = storedFile().value(QStringLiteral("keyboardShortcuts")).toArray();
    // Fields that carry nothing are not written: the toggle-mute entry has no step, and with an
    // empty app key it has no "app" either.
    EXPECT_EQ(
        stored,
        (QJsonArray{QJsonObject{{"app", kA}, {"action", "volume-up"}, {"step", 10}, {"keys", "Ctrl+Alt+Up"}},
                    QJsonObject{{"action", "toggle-mute"}, {"keys", "Meta+M"}}}));
    // A new mixer on reopened defaults has to take the bindings from the file, not from memory.
    m_mixer.reset();
    openDefaults();
    start();
    EXPECT_EQ(m_mixer->shortcuts(), bindings);

    m_mixer.reset();
    // Two of the eight entries survive, F9 and F6. The others fail in turn by an unknown action,
    // empty keys, a step of 0, a step that is text, an app that is a number, and an entry that is
    // no object. A missing app is valid and means the app in front.
    writeDefaults(R"({"keyboardShortcuts": [
        {"action": "volume-down", "keys": "F9", "step": 20},
        {"action": "louder", "keys": "F1"},
        {"action": "volume-up", "keys": ""},
        {"action": "volume-up", "keys": "F2", "step": 0},
        {"action": "volume-up", "keys": "F3", "step": "big"},
        {"action": "volume-up", "keys": "F4", "app": 7},
        "F5",
        {"action": "toggle-mute", "keys": "F6", "app": "org.example.A"}]})");
    start();
    EXPECT_EQ(m_mixer->shortcuts(),
              (ShortcutBindings{binding({}, ShortcutAction::volumeDown, QStringLiteral("F9"), 20),
                                binding(kA, ShortcutAction::toggleMute, QStringLiteral("F6"))}));

    m_mixer.reset();
    writeDefaults(R"({"keyboardShortcuts": {"F1": "up"}})");
    start();
    EXPECT_TRUE(m_mixer->shortcuts().isEmpty()) << "a value of the wrong shape counts as none";
}

TEST_F(ShortcutsTest, ForgetDropsTheAppsShortcutsAndKeepsTheOthers)
{
    addApp(201, kA, QStringLiteral("A"));
    start();
    const ShortcutBinding front = binding({}, ShortcutAction::volumeUp, QStringLiteral("Meta+Up"));
    const ShortcutBinding other =
        binding(QStringLiteral("org.example.B"), ShortcutAction::volumeUp, QStringLiteral("F8"));
    m_mixer->setShortcuts({binding(kA, ShortcutAction::volumeDown, QStringLiteral("F7")), front, other});
    // Attached after setShortcuts, so it counts only what forget announces.
    QSignalSpy changed(m_mixer.get(), &AudioMixer::shortcutsChanged);
    m_mixer->forget(kA);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_mixer->shortcuts(), (ShortcutBindings{front, other}));
    // The empty string equals the app key of the front binding, so plain matching by key would
    // delete it here.
    m_mixer->forget(QString());
    EXPECT_EQ(m_mixer->shortcuts(), (ShortcutBindings{front, other})) << "the app in front is no app";
    EXPECT_EQ(storedFile().value(QStringLiteral("keyboardShortcuts")).toArray().size(), 2);
}

TEST_F(ShortcutsTest, ShortcutsMoveWithTheAppWhenItsKeyBecomesItsDesktopId)
{
    const QString fallback = QStringLiteral("pid-name:alpha");
    const QString desktopId = QStringLiteral("test.Alpha");
    addTool(501, QStringLiteral("alpha"));
    start();
    const ShortcutBinding front = binding({}, ShortcutAction::toggleMute, QStringLiteral("Pause"));
    m_mixer->setShortcuts({binding(fallback, ShortcutAction::volumeUp, QStringLiteral("F10")), front});
    // With this desktop entry for /usr/bin/alpha in place, the next refresh gives the running tool
    // the key test.Alpha instead of its fallback.
    m_world.addApplication(desktopId, QStringLiteral("Alpha"), QStringLiteral("alpha-icon"),
                           QStringLiteral("/usr/bin/alpha"));
    QSignalSpy changed(m_mixer.get(), &AudioMixer::shortcutsChanged);
    m_mixer->refresh();
    // The second refresh finds no binding left under the old key, so it must announce nothing.
    m_mixer->refresh();
    EXPECT_EQ(changed.count(), 1);
    // The moved binding keeps its place in the list, which the stored check at index 0 also relies
    // on.
    EXPECT_EQ(m_mixer->shortcuts(),
              (ShortcutBindings{binding(desktopId, ShortcutAction::volumeUp, QStringLiteral("F10")), front}));
    EXPECT_EQ(storedFile().value(QStringLiteral("keyboardShortcuts")).toArray().at(0).toObject().value("app"),
              desktopId);
}

TEST_F(ShortcutsTest, AProcessIsFoldedToTheAppThatPlaysAlsoThroughItsChildren)
{
    addApp(301, kA, QStringLiteral("A"));
    // A browser-like app: its window belongs to 300, its child 301 plays.
    m_world.addProcess(300, QStringLiteral("browser"));
    QFile stat(m_world.procRoot() + QLatin1String("/301/stat"));
    ASSERT_TRUE(stat.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Makes 300 the parent of 301. The name holds spaces and parentheses itself, so a parser that
    // stopped at the first closing one would read the wrong fields; the state and parent follow
    // the last.
    stat.write("301 (a (child) x) S 300 1 1 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0\n");
    stat.close();
    m_world.addProcess(400, QStringLiteral("Editor"));
    start();
    EXPECT_EQ(m_mixer->keyForProcess(301), kA) << "a process that plays";
    EXPECT_EQ(m_mixer->keyForProcess(300), kA) << "the parent of one";
    // The name is lowercased in the key: Editor becomes editor.
    EXPECT_EQ(m_mixer->keyForProcess(400), QStringLiteral("pid-name:editor")) << "one that does not play";
    EXPECT_EQ(m_mixer->keyForProcess(999), QStringLiteral("pid-name:unknown-999")) << "one that is gone";
}

} // namespace
