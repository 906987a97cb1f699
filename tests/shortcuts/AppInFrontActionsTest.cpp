// Actions for the app in front: the focused window's process folded to its app's key, and, where the
// desktop does not tell (GNOME on Wayland), nothing changed and that said once, not at every press.
#include "KeyboardShortcuts.h"
#include "MixerFixture.h"

#include <QSignalSpy>

namespace {

const QString kPlayer = QStringLiteral("org.example.Player");

// The desktop's answer, as the test sets it.
class TestAppInFront : public AppInFront {
public:
    explicit TestAppInFront(std::optional<std::int32_t> &pid) : m_pid(pid) {}
    [[nodiscard]] std::optional<std::int32_t> processId() override { return m_pid; }
    [[nodiscard]] QString failure() const override
    {
        return QStringLiteral("GNOME on Wayland does not tell Brisvel which app is in front, so nothing was "
                              "changed.");
    }

private:
    std::optional<std::int32_t> &m_pid;
};

class AppInFrontActionsTest : public MixerTest {};

TEST_F(AppInFrontActionsTest, TheFocusedProcessIsFoldedToItsAppAndAnUntoldOneIsSaidOnce)
{
    addApp(101, kPlayer, QStringLiteral("Player"));
    addApp(102, QStringLiteral("org.example.Radio"), QStringLiteral("Radio"));
    start();
    std::optional<std::int32_t> pid = 101;
    KeyboardShortcuts shortcuts(*m_mixer, std::make_unique<TestAppInFront>(pid), nullptr);
    QSignalSpy notices(&shortcuts, &KeyboardShortcuts::notice);
    QSignalSpy changes(&shortcuts, &KeyboardShortcuts::volumeChanged);

    shortcuts.perform(QString(), ShortcutAction::volumeDown, 0.25F);
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kPlayer), 0.75F);
    EXPECT_EQ(m_mixer->volumeFor(QStringLiteral("org.example.Radio")), 1.0F);
    EXPECT_EQ(changes.count(), 1);

    pid.reset();
    for (int press = 0; press < 3; ++press) {
        shortcuts.perform(QString(), ShortcutAction::toggleMute, 0.0F);
    }
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kPlayer), 0.75F) << "the wrong app is never changed instead";
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(notices.count(), 1) << "said once";
    EXPECT_TRUE(notices.front().front().toString().startsWith(QStringLiteral("GNOME on Wayland")));
}

} // namespace
