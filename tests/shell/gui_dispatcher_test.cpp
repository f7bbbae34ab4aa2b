// The one way onto the GUI thread: results, errors, and a window that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "live_window.h"
#include "shell/gui_dispatcher.h"

namespace tolvane::testing {
namespace {

TEST(GuiDispatcher, RunsCallsOnTheGuiThreadAndHandsBackResultsAndErrors) {
    shell::GuiDispatcher dispatcher;  // this thread is the GUI thread
    const auto gui_thread = std::this_thread::get_id();
    EXPECT_EQ(dispatcher.invoke([] { return 7; }), 7);  // inline on the GUI thread itself

    std::atomic<bool> done{false};
    std::thread::id ran_on;
    int result = 0;
    std::string error;
    std::thread worker([&] {
        result = dispatcher.invoke([&] {
            ran_on = std::this_thread::get_id();
            return 42;
        });
        try {
            dispatcher.invoke([]() -> int { throw std::runtime_error("界面调用失败"); });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        done = true;
    });
    const bool finished = pump_until([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ran_on, gui_thread);
    EXPECT_EQ(error, "界面调用失败");
}

TEST(GuiDispatcher, ClosingReleasesAWaitingCallWhichThenNeverRuns) {
    shell::GuiDispatcher dispatcher;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::atomic<bool> ran{false};
    std::atomic<bool> refused{false};
    std::thread worker([&] {
        try {
            dispatcher.invoke([&] { ran = true; });
        } catch (const shell::WindowGoneError&) {
            refused = true;
        }
    });
    // The call is queued but the loop has not turned: close, then let the loop run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline) {
        g_usleep(1000);
    }
    dispatcher.close();
    worker.join();
    pump_until([] { return g_main_context_pending(nullptr) == FALSE; }, std::chrono::seconds(5));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(ran);
    EXPECT_THROW(dispatcher.invoke([] {}), shell::WindowGoneError);
}

}  // namespace
}  // namespace tolvane::testing
