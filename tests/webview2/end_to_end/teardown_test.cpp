// The end of a run that once crashed about one time in thirty: a close with "exit"
// right after a burst of page calls and the game's end, repeated. Each run must end
// with status 0, whatever calls are still under way when the window goes.
#include <gtest/gtest.h>

#include "end_to_end/packaged_launcher.h"
#include "platform/platform.h"
#include "support/fake_site.h"
#include "support/stand_in_game.h"
#include "support/wait_until.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr int DEFAULT_RUNS = 12;
constexpr int BURST = 50;
// What the program logs when page calls are still running as it ends.
constexpr const char* CALLS_OUTLIVED = "页面调用线程未能在限定时间内结束";

int runs() {
    wchar_t value[16] = {};
    const DWORD length = GetEnvironmentVariableW(L"TOLVANE_E2E_TEARDOWN_RUNS", value, 16);
    return length > 0 && length < 16 ? _wtoi(value) : DEFAULT_RUNS;
}

TEST(PackagedTeardown, ExitAfterABurstOfCallsAndAGameEndEndsWithSuccessEveryTime) {
    if (package_folder().empty()) {
        GTEST_SKIP() << "no unzipped package in TOLVANE_WINDOWS_PACKAGE";
    }
    TasklistOnPath tasklist;
    TempDir games;
    const auto game_dir = games / std::filesystem::path(u8"游戏");
    const Json config = {{"game_install_path", platform::path_to_utf8(game_dir)}, {"close_behavior", "exit"}};

    std::vector<std::string> failures;
    int outlived = 0;  // runs whose page calls were still under way when the program ended
    for (int run = 1; run <= runs(); ++run) {
        PackagedLauncher launcher(config);
        const auto exe = platform::path_from_utf8(launcher.call("get_game_status")["value"]["path"].get<std::string>());
        if (!std::filesystem::exists(exe)) {
            install_stand_in_game(exe);
        }
        std::filesystem::remove(exe.parent_path() / "record");
        ASSERT_EQ(launcher.call("launch_game", {""})["value"]["ok"], true);
        // The game may still be writing its record when it appears.
        GameRecord game;
        ASSERT_TRUE(wait_until(
            [&] {
                try {
                    game = read_game_record(exe.parent_path());
                } catch (const std::exception&) {
                }
                return game.pid != 0;
            },
            ENGINE_WAIT));
        ASSERT_TRUE(wait_until([&] { return launcher.call("game_running")["value"]["running"] == true; }, ENGINE_WAIT));

        // Calls that start processes of their own, the game's end among them, still
        // under way as the window closes.
        for (int call = 0; call < BURST; ++call) {
            launcher.post_call(call == BURST / 2 ? "kill_game" : call % 2 ? "game_running" : "get_config");
        }
        ASSERT_TRUE(launcher.engine().command("close")["posted"]);
        ASSERT_TRUE(launcher.wait_for_exit()) << "run " << run;
        const DWORD status = launcher.exit_status();
        EXPECT_TRUE(wait_until([&] { return !process_running(game.pid); }, ENGINE_WAIT))
            << "the game outlived the launcher";
        outlived += launcher.log().find(CALLS_OUTLIVED) != std::string::npos ? 1 : 0;
        if (status != 0) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
            failures.push_back("run " + std::to_string(run) + ": status " + text + "\n" + launcher.log());
        }
    }
    std::printf("teardown: %d runs, %zu failed, page calls outlived the end of the run in %d\n", runs(),
                failures.size(), outlived);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs() << " runs failed; the first:\n"
                                  << failures.front();
}

// The same end with page calls still running past the program's bound for them: each
// call's system command answers late, some while the program is already ending.
TEST(PackagedTeardown, CallsStillRunningAtTheEndDoNotCrashTheExit) {
    if (package_folder().empty()) {
        GTEST_SKIP() << "no unzipped package in TOLVANE_WINDOWS_PACKAGE";
    }
    TasklistOnPath tasklist;
    std::vector<std::string> failures;
    int outlived = 0;
    for (int run = 1; run <= runs() / 2; ++run) {
        // From about when the window has gone to past the program's bound for its calls.
        ScopedEnvironment delay(L"TOLVANE_TASKLIST_DELAY_MS", std::to_wstring(1500 + run * 400));
        PackagedLauncher launcher(Json{{"close_behavior", "exit"}});
        for (int call = 0; call < BURST; ++call) {
            launcher.post_call("game_running");
        }
        // What the page's close dialog does on "exit".
        launcher.post_call("close_window");
        ASSERT_TRUE(launcher.wait_for_exit()) << "run " << run;
        outlived += launcher.log().find(CALLS_OUTLIVED) != std::string::npos ? 1 : 0;
        if (const DWORD status = launcher.exit_status(); status != 0) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
            failures.push_back("run " + std::to_string(run) + ": status " + text + "\n" + launcher.log());
        }
    }
    std::printf("teardown with late calls: %d runs, %zu failed, calls outlived the end in %d\n", runs() / 2,
                failures.size(), outlived);
    EXPECT_TRUE(failures.empty()) << failures.size() << " runs failed; the first:\n" << failures.front();
}

}  // namespace
}  // namespace tolvane::testing
