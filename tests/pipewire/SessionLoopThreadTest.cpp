// The backend's session refuses its blocking calls on its own loop thread, where they would wait for the
// very thread that has to answer them; the refusal is logged and the session goes on working.
#include "PipeWireSession.h"
#include "SessionTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using hal::pipewire::Session;
using hal::pipewire::SessionObserver;
using namespace std::chrono_literals;

namespace {

// Calls the blocking primitives from the loop thread when the connection's first picture is complete.
class LoopThreadCaller final : public SessionObserver {
public:
    explicit LoopThreadCaller(Session &session) : m_session(session) {}

    void connectionReady() override
    {
        syncResult = m_session.sync();
        // A wait that would hold the loop thread for ten minutes, were it not refused.
        waitResult = m_session.waitFor([] { return false; }, 10min);
        called = true;
    }
    void metadataReady() override {}
    void streamResolved(std::uint32_t /*node*/) override {}
    void streamLinked(std::uint32_t /*node*/) override {}
    void globalRemoved(std::uint32_t /*id*/) override {}

    // Written on the loop thread, read under the session's lock.
    int syncResult = 1;
    bool waitResult = true;
    bool called = false;

private:
    Session &m_session;
};

} // namespace

TEST(PipeWireSessionLoopThread, BlockingCallsOnTheLoopThreadAreRefusedAndLogged)
{
    ASSERT_TRUE(pwtest::useSession()) << "BRISVEL_PW_SESSION_DIR is not set";
    std::mutex logMutex;
    std::vector<std::string> logged;
    hal::pipewire::SessionOptions options;
    options.applicationName = "brisvel-loop-thread-test";
    options.log = [&](const std::string &message) {
        const std::lock_guard guard(logMutex);
        logged.push_back(message);
    };
    Session session(std::move(options));
    LoopThreadCaller caller(session);
    {
        const Session::Lock lock(session);
        session.setObserver(&caller);
    }
    session.start();
    {
        const Session::Lock lock(session);
        ASSERT_TRUE(session.waitFor([&] { return caller.called; }, 10s));
        EXPECT_EQ(caller.syncResult, -EDEADLK);
        EXPECT_FALSE(caller.waitResult);
        // The loop thread was never held: the connection is up and a round trip from the main thread works.
        EXPECT_TRUE(session.connectedAndReady());
        EXPECT_EQ(session.sync(), 0);
        session.setObserver(nullptr);
    }
    const std::lock_guard guard(logMutex);
    const auto loggedLine = [&](const std::string &line) {
        return std::find(logged.begin(), logged.end(), line) != logged.end();
    };
    EXPECT_TRUE(loggedLine("Refused a blocking sync on PipeWire's loop thread"));
    EXPECT_TRUE(loggedLine("Refused a blocking waitFor on PipeWire's loop thread"));
}
