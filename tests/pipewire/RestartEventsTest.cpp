// A restart of PipeWire as the mixer hears it: the listeners' calls and the mixer's log lines, in the order
// they came, from the moment the daemon stops until the new player is tapped. The restart is announced once,
// and the taps are rebuilt once, for it: not for the new connection's outputs or its "default" metadata.
#include "MixerHarness.h"

#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

// The events in their order: "listener: <property>" for each listener call, "log: <text>" for each line
// the mixer logs about rebuilding its taps.
std::mutex g_eventsMutex;
std::vector<std::string> g_events;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QStringLiteral("Rebuilding taps"))) {
        const std::lock_guard lock(g_eventsMutex);
        g_events.push_back("log: " + message.toStdString());
    }
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, message);
    }
}

void recordListenerCall(const char *property)
{
    const std::lock_guard lock(g_eventsMutex);
    g_events.push_back(std::string("listener: ") + property);
}

std::vector<std::string> events()
{
    const std::lock_guard lock(g_eventsMutex);
    return g_events;
}

class RestartEvents : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_key = install("brisvel-e2e-restart-order", "Restart Order", streamPlayerTool());
        g_previousHandler = qInstallMessageHandler(recordMessage);
    }
    void TearDown() override
    {
        for (const auto &[selector, token] : m_tokens) {
            m_hardware->removePropertyListener(hal::kAudioObjectSystemObject, hal::PropertyAddress{selector},
                                               token);
        }
        qInstallMessageHandler(g_previousHandler);
        MixerEndToEnd::TearDown();
    }

    // Listens to the four properties before the mixer does: listeners are called in the order they were
    // added, and the mixer acts on a call at once, so each call is recorded before the mixer acts on it.
    void listen()
    {
        const std::pair<hal::PropertySelector, const char *> properties[] = {
            {hal::kAudioHardwarePropertyProcessObjectList, "process list"},
            {hal::kAudioHardwarePropertyDefaultOutputDevice, "default output"},
            {hal::kAudioHardwarePropertyOutputDevices, "output devices"},
            {hal::kAudioHardwarePropertyServiceRestarted, "service restarted"},
        };
        for (const auto &[selector, name] : properties) {
            hal::ListenerToken token = 0;
            ASSERT_EQ(m_hardware->addPropertyListener(
                          hal::kAudioObjectSystemObject, hal::PropertyAddress{selector},
                          [name = name](std::span<const hal::PropertyAddress>) { recordListenerCall(name); },
                          token),
                      hal::noErr);
            m_tokens.emplace_back(selector, token);
        }
    }

    QString m_key;
    std::vector<std::pair<hal::PropertySelector, hal::ListenerToken>> m_tokens;
};

} // namespace

TEST_F(RestartEvents, ARestartIsAnnouncedOnceAndRebuildsTheTapsOnceForIt)
{
    auto player = playTones("brisvel-e2e-restart-order", {"300:0.1"});
    listen();
    startMixer();
    ASSERT_TRUE(runUntil([&] { return tapped(m_key); }, 5s)) << m_mixer->lastError().toStdString();
    runFor(500ms);
    {
        const std::lock_guard lock(g_eventsMutex);
        g_events.clear();
    }

    ASSERT_TRUE(runCommand({BRISVEL_PW_SESSION_SCRIPT, "stop"}).has_value());
    ASSERT_TRUE(runUntil([&] { return !m_hardware->isConnected(); }, 3s));
    ASSERT_TRUE(runCommand({BRISVEL_PW_SESSION_SCRIPT, "start"}).has_value());
    ASSERT_TRUE(runUntil([&] { return m_hardware->isConnected(); }, 3s));
    player = playTones("brisvel-e2e-restart-order", {"300:0.1"}); // the old one died with the daemon
    ASSERT_TRUE(runUntil([&] { return tapped(m_key); }, 5s)) << m_mixer->lastError().toStdString();
    runFor(1500ms); // anything the new connection's metadata or outputs would still bring

    const auto seen = events();
    std::string order;
    for (const auto &event : seen) {
        order += "\n  " + event;
    }
    const auto first = [&](const std::string &event) { return std::find(seen.begin(), seen.end(), event); };
    const auto count = [&](const std::string &prefix) {
        return std::count_if(seen.begin(), seen.end(), [&](const auto &e) { return e.starts_with(prefix); });
    };
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("listener: service restarted")), 1) << order;
    EXPECT_EQ(count("log: Rebuilding taps"), 1) << order;
    const auto heard = first("listener: service restarted");
    const auto rebuilt = first("log: Rebuilding taps: PipeWire service restarted");
    ASSERT_NE(rebuilt, seen.end()) << order;
    EXPECT_LT(heard, rebuilt) << "the taps were rebuilt before the restart was heard" << order;
    // Nothing the restart itself brings is announced as a change of the default output before it.
    EXPECT_EQ(std::find(seen.begin(), heard, std::string("listener: default output")), heard) << order;
}
