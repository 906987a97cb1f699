// Our own links on the private session: a link the daemon refuses (its ports do not exist) marks the set
// failed at once, through the link's error listener, well before any wait for links would time out.
#include "PipeWireLinkSet.h"
#include "SessionTools.h"

#include <pipewire/pipewire.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iostream>

namespace {

TEST(PipeWireLinkSet, ALinkTheDaemonRefusesFailsAtOnce)
{
    ASSERT_TRUE(pwtest::useSession()) << "BRISVEL_PW_SESSION_DIR is not set";
    pw_init(nullptr, nullptr);
    pw_thread_loop *loop = pw_thread_loop_new("brisvel-link-test", nullptr);
    ASSERT_NE(loop, nullptr);
    pw_context *context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(pw_thread_loop_start(loop), 0);
    pw_thread_loop_lock(loop);
    pw_core *core = pw_context_connect(context, nullptr, 0);
    ASSERT_NE(core, nullptr);
    {
        hal::pipewire::LinkSet links;
        int wakes = 0;
        ASSERT_TRUE(links.add(core, {4'000'000, 4'000'001, 4'000'002, 4'000'003}, [&] {
            ++wakes;
            pw_thread_loop_signal(loop, false);
        }));
        const auto start = std::chrono::steady_clock::now();
        timespec deadline{};
        pw_thread_loop_get_time(loop, &deadline, 1'000'000'000); // a second; the call timeout is two
        while (!links.failed() && pw_thread_loop_timed_wait_full(loop, &deadline) == 0) {
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(links.failed());
        EXPECT_EQ(wakes, 1);
        std::cout << "refused after " << std::chrono::duration<double, std::milli>(waited).count() << " ms\n";
    }
    pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
}

} // namespace
