// Calls posted to the GUI thread for later, as the engine's start deadline uses them:
// each runs once on the thread's message loop after its delay, unless cancelled.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <vector>

#include "shell/win32_gui_posts.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the thread's message loop for `span`.
void pump_messages(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()) + 1, QS_ALLINPUT);
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
}

class DelayedPostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(shell::win32::prepare_gui_posts()); }
};

TEST_F(DelayedPostTest, RunsOnceAfterItsDelayAndNotBefore) {
    const auto posted = Clock::now();
    std::vector<Clock::time_point> runs;
    ASSERT_NE(shell::win32::post_after(100ms, [&] { runs.push_back(Clock::now()); }), 0u);
    pump_messages(30ms);
    EXPECT_TRUE(runs.empty());
    pump_messages(600ms);  // several periods of the timer, had it been left running
    ASSERT_EQ(runs.size(), 1u);
    // Timers may come a tick early on Windows; never much before the delay.
    EXPECT_GE(runs[0] - posted, 80ms);
}

TEST_F(DelayedPostTest, ACancelledPostNeverRunsAndOthersStillDo) {
    int cancelled_runs = 0, kept_runs = 0;
    const UINT_PTR cancelled = shell::win32::post_after(50ms, [&] { ++cancelled_runs; });
    const UINT_PTR kept = shell::win32::post_after(50ms, [&] { ++kept_runs; });
    ASSERT_NE(cancelled, 0u);
    ASSERT_NE(kept, cancelled);
    shell::win32::cancel_delayed_post(cancelled);
    pump_messages(300ms);
    EXPECT_EQ(cancelled_runs, 0);
    EXPECT_EQ(kept_runs, 1);
    // Cancelling one that ran, or none, does nothing.
    shell::win32::cancel_delayed_post(kept);
    shell::win32::cancel_delayed_post(0);
}

}  // namespace
}  // namespace tolvane::testing
