// The game commands and game process commands of the bridge, against real folders
// and real processes.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "backend/bridge/bridge.h"
#include "backend/bridge/game_processes.h"
#include "backend/config/config.h"
#include "platform/platform.h"
#include "support/fake_window.h"
#include "support/log_capture.h"
#include "support/page_contract.h"
#include "support/stand_in_game.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#ifndef _WIN32
#include "support/test_processes.h"
#endif

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::TempDir;

std::string utf8(const fs::path& path) {
    return platform::path_to_utf8(path);
}

class BridgeGameTest : public ::testing::Test {
protected:
    BridgeGameTest() {
#ifndef _WIN32
        testing::adopt_orphans();  // the launcher detaches the game from itself
#endif
        // One Config writes the file and a second one reads it, so the bridge works on settings
        // that came from disk. The file therefore exists before any test begins.
        auto seed = std::make_shared<Config>(config_path());
        seed->set("game_install_path", utf8(install()));
        seed->save();
        config = std::make_shared<Config>(config_path());
        bridge = std::make_unique<Bridge>(config, config->path().parent_path());
    }

    // Only composes the path. The folder stays absent until a test creates it, which the tests for
    // a missing game depend on.
    fs::path install() const {
        return dir / "install";
    }
    fs::path config_path() const {
        return dir / "config.json";
    }

    // Reads the file and not the Config object, so a value that was set but never saved does not
    // pass. A missing key throws and fails the test.
    Json stored_setting(const std::string& key) const {
        return Json::parse(testing::read_file(config_path())).at(key);
    }

    // The game: a stand-in that records how it was started.
    fs::path install_recording_game(const char* subfolder = "Rusted") {
        // The executable lies one level below the configured folder, so a launch succeeds only if
        // the bridge looks into subfolders.
        const fs::path folder = install() / subfolder;
        fs::create_directories(folder);
        testing::install_stand_in_game(folder / "RustedWarfare.exe");
        return folder;
    }

    testing::StartedGame started_game(const fs::path& folder) {
        return testing::end_started_game(folder);
    }

    void attach(std::shared_ptr<Window> window) {
        attach_window(*bridge, std::move(window));
    }

#ifndef _WIN32
    // Declared first, so it is held from before the temporary folder exists until the bridge and
    // the folder have been destroyed.
    testing::GameProcessLock game_processes;
#endif
    TempDir dir;
    std::shared_ptr<Config> config;
    std::unique_ptr<Bridge> bridge;
    // Members are built before the constructor body runs, so the capture is already in place when
    // the bridge is created there.
    testing::LogCapture log;
};

TEST_F(BridgeGameTest, StatusNamesTheConfiguredPathsWhileTheGameIsMissing) {
    // With no executable found, path falls back to the file name directly inside the configured
    // folder and game_root equals game_dir. Comparing dumped text also fixes the order of the
    // keys.
    EXPECT_EQ(bridge->get_game_status().dump(), Json({{"exists", false},
                                                      {"path", utf8(install() / "RustedWarfare.exe")},
                                                      {"game_dir", utf8(install())},
                                                      {"game_root", utf8(install())}})
                                                    .dump());
}

TEST_F(BridgeGameTest, StatusFollowsTheGameIntoItsFolderAndANewInstallPath) {
    const fs::path folder = install_recording_game();
    Json status = bridge->get_game_status();
    EXPECT_EQ(status["exists"], true);
    EXPECT_EQ(status["path"], utf8(folder / "RustedWarfare.exe"));
    EXPECT_EQ(status["game_root"], utf8(folder));

    // The same bridge must use the new path on its next status call, without being rebuilt.
    bridge->update_config({{"game_install_path", utf8(dir / "elsewhere")}});
    status = bridge->get_game_status();
    EXPECT_EQ(status["exists"], false);
    EXPECT_EQ(status["game_dir"], utf8(dir / "elsewhere"));
}

TEST_F(BridgeGameTest, MissingGameIsReportedWithoutTouchingTheSetting) {
    // A known old value makes it visible if the refused launch stored "-new" anyway.
    config->set("last_launch_args", "old");
    const Json result = bridge->launch_game("-new");
    EXPECT_EQ(
        result.dump(),
        Json({{"ok", false}, {"error", "游戏可执行文件未找到：" + utf8(install() / "RustedWarfare.exe")}}).dump());
    EXPECT_EQ(config->get("last_launch_args"), "old");
    EXPECT_FALSE(log.contains("启动游戏"));
}

TEST_F(BridgeGameTest, LaunchStoresNewArgumentsStartsTheGameAndMinimizes) {
    const fs::path folder = install_recording_game();
    auto window = std::make_shared<FakeWindow>();
    attach(window);
    // Chosen to strain the splitting: the quoted part keeps its space and apostrophe as one
    // argument, and the final backslash is plain text, not an escape. The result is three
    // arguments: -map, It's big and C:\maps\.
    const std::string args = R"(-map "It's big" C:\maps\)";

    EXPECT_EQ(bridge->launch_game(args).dump(), R"({"ok":true})");

    EXPECT_EQ(stored_setting("last_launch_args"), args);
    EXPECT_EQ(window->minimize_calls(), 1);
    EXPECT_TRUE(log.contains("[INFO] backend.bridge: 启动游戏：" + utf8(folder / "RustedWarfare.exe") +
                             R"( 参数='-map "It\'s big" C:\\maps\\')"))
        << testing::read_file(config_path());
    EXPECT_EQ(started_game(folder).arguments, (std::vector<std::string>{"-map", "It's big", R"(C:\maps\)"}));
}

// Builds the whole script the window should receive. Tests compare it as text, so even the space
// after the colon counts.
std::string game_status_event(bool running) {
    return std::string("window.dispatchEvent(new CustomEvent('kel:game:status', {detail:{\"running\": ") +
           (running ? "true" : "false") + "}}));";
}

// Under Wine the check after the end runs tasklist, a program start of its own.
#ifdef _WIN32
constexpr auto GAME_END_REACHES_PAGE = std::chrono::seconds(10);
#else
constexpr auto GAME_END_REACHES_PAGE = std::chrono::seconds(1);
#endif

TEST_F(BridgeGameTest, TheEndOfAStartedGameReachesThePageWithoutThePageAsking) {
    const fs::path folder = install_recording_game();
    auto window = std::make_shared<FakeWindow>();
    attach(window);
    ASSERT_EQ(bridge->launch_game("").dump(), R"({"ok":true})");
    // The launch itself sends no status event, so the one that arrives later can only come from
    // the game's end.
    EXPECT_TRUE(window->events(EVT_GAME_STATUS).empty());

    started_game(folder);  // ended from outside, as when the player quits it

    EXPECT_TRUE(testing::wait_until([&] { return !window->events(EVT_GAME_STATUS).empty(); },
                                    std::chrono::duration_cast<std::chrono::milliseconds>(GAME_END_REACHES_PAGE)));
    EXPECT_EQ(window->events(EVT_GAME_STATUS), std::vector<std::string>{game_status_event(false)});
    EXPECT_EQ(testing::contract_event_fields(EVT_GAME_STATUS), Json::array({"running"}));
}

TEST_F(BridgeGameTest, UnchangedArgumentsAreNotSavedButAnAbsentOneIs) {
    const fs::path folder = install_recording_game();
    fs::remove(config_path());  // a save would bring it back

    // The setting is already empty, so launching with "" changes nothing and the deleted file must
    // stay away.
    EXPECT_EQ(bridge->launch_game("").dump(), R"({"ok":true})");
    EXPECT_FALSE(fs::exists(config_path()));
    EXPECT_TRUE(log.contains("参数=''"));
    EXPECT_TRUE(started_game(folder).arguments.empty());

    // Clears the first run's record, so that the second run cannot be judged by it.
    fs::remove(folder / "record");
    EXPECT_EQ(bridge->launch_game(nullptr).dump(), R"({"ok":true})");  // without a window too
    // A null argument counts as empty text but is saved even though the value is the same, which
    // brings the file back.
    EXPECT_EQ(stored_setting("last_launch_args"), "");
    started_game(folder);
}

TEST_F(BridgeGameTest, RefusedStartKeepsTheNewArgumentsAndLeavesTheWindowAlone) {
    const fs::path folder = install() / "Rusted";
#ifdef _WIN32
    testing::write_file(folder / "RustedWarfare.exe", "MZ");  // not a whole program
#else
    testing::write_file(folder / "RustedWarfare.exe", "#!/bin/sh\n");
    // Without execute rights the system refuses the start, although the file is there and is found
    // as the game.
    fs::permissions(folder / "RustedWarfare.exe", fs::perms(0644));
#endif
    auto window = std::make_shared<FakeWindow>();
    attach(window);

    const Json result = bridge->launch_game("-x");
    EXPECT_EQ(result["ok"], false);
#ifdef _WIN32
    EXPECT_FALSE(result["error"].get<std::string>().empty());
#else
    EXPECT_EQ(result["error"], "Permission denied");
#endif
    // The arguments are stored before the start is attempted, so a refused start does not lose
    // them.
    EXPECT_EQ(stored_setting("last_launch_args"), "-x");
    EXPECT_EQ(window->minimize_calls(), 0);
}

TEST_F(BridgeGameTest, ArgumentsThatAreNotTextAreRefused) {
    install_recording_game();
    // An array is refused even when its one element is valid text; nothing is converted to a
    // string.
    for (const Json& bad : {Json(42), Json(true), Json::array({"-x"}), Json::object()}) {
        EXPECT_EQ(bridge->launch_game(bad).dump(), R"({"ok":false,"error":"启动参数必须是文本"})") << bad;
    }
    EXPECT_EQ(config->get("last_launch_args"), "");
    EXPECT_FALSE(fs::exists(install() / "Rusted" / "record"));
}

TEST_F(BridgeGameTest, FailedMinimizeStillReportsTheStart) {
    const fs::path folder = install_recording_game();
    auto window = std::make_shared<FakeWindow>();
    // The game is already running when minimizing fails, so the reply must still be a plain
    // success.
    window->set_failing(FakeWindow::Operation::MINIMIZE, true);
    attach(window);
    EXPECT_EQ(bridge->launch_game("").dump(), R"({"ok":true})");
    started_game(folder);
}

#ifndef _WIN32  // stand-in games that other names can end: Unix programs here
constexpr const char* SLEEP = "/bin/sleep";
using testing::ChildProcess;

TEST_F(BridgeGameTest, KillGameEndsEachGameImageNameOnceAndSparesOtherProcesses) {
    // The first two names count as the game. Launcher.exe is the control that has to survive.
    for (const char* name : {"RustedWarfare -64.exe", "Rusted Warfare.exe", "Launcher.exe"}) {
        testing::copy_program(SLEEP, dir / name);
    }
    // This must come before the first kill_game: that call ends processes by image name, so a real
    // game running on the machine would be ended too. The assertion stops the test before that can
    // happen.
    ASSERT_EQ(bridge->game_running().dump(), R"({"running":false})") << "a game process runs on this machine";
    // Having nothing to end is a success with killed false, not an error.
    ASSERT_EQ(bridge->kill_game().dump(), R"({"ok":true,"killed":false})");

    ChildProcess first(dir / "RustedWarfare -64.exe", {(dir / "RustedWarfare -64.exe").string(), "30"});
    ChildProcess second(dir / "RustedWarfare -64.exe", {(dir / "RustedWarfare -64.exe").string(), "30"});
    ChildProcess spaced(dir / "Rusted Warfare.exe", {(dir / "Rusted Warfare.exe").string(), "30"});
    ChildProcess other(dir / "Launcher.exe", {(dir / "Launcher.exe").string(), "30"});
    // A new process carries its image name only once its program has been loaded, so the check is
    // repeated.
    ASSERT_TRUE(testing::wait_until([&] { return bridge->game_running()["running"] == true; }));

    EXPECT_EQ(bridge->kill_game().dump(), R"({"ok":true,"killed":true})");

    // Two processes share this image name, yet one entry is expected, because the log is written
    // per name and not per process.
    EXPECT_EQ(log.matching("[INFO] backend.bridge: 已结束游戏进程：RustedWarfare -64.exe").size(), 1u);
    EXPECT_EQ(log.matching("[INFO] backend.bridge: 已结束游戏进程：Rusted Warfare.exe").size(), 1u);
    EXPECT_FALSE(testing::process_running(first.pid()));
    EXPECT_FALSE(testing::process_running(second.pid()));
    EXPECT_FALSE(testing::process_running(spaced.pid()));
    EXPECT_TRUE(testing::process_running(other.pid()));
    EXPECT_EQ(bridge->game_running().dump(), R"({"running":false})");
}

TEST_F(BridgeGameTest, GamesRunningAtStartUpAreFoundOnceAndFollowedToTheirEnd) {
    for (const char* name : {"RustedWarfare.exe", "Rusted Warfare.exe"}) {
        testing::copy_program(SLEEP, dir / name);
    }
    ChildProcess first(dir / "RustedWarfare.exe", {(dir / "RustedWarfare.exe").string(), "30"});
    ChildProcess second(dir / "Rusted Warfare.exe", {(dir / "Rusted Warfare.exe").string(), "30"});
    // Waits on the system's process list, not on the bridge, so that the single game_running call
    // below is the bridge's first sight of the games.
    ASSERT_TRUE(testing::wait_until([&] { return game_image_names(platform::running_image_names()).size() == 2; }));
    auto window = std::make_shared<FakeWindow>();
    attach(window);

    EXPECT_EQ(bridge->game_running().dump(), R"({"running":true})");  // the page's check at start-up

    // One game ending while the other still runs sends an event with running true. The second is
    // ended only after that event has arrived, so the two ends cannot merge into one report.
    first.kill_and_reap();
    ASSERT_TRUE(testing::wait_until([&] { return window->events(EVT_GAME_STATUS).size() == 1; },
                                    std::chrono::duration_cast<std::chrono::milliseconds>(GAME_END_REACHES_PAGE)));
    second.kill_and_reap();
    ASSERT_TRUE(testing::wait_until([&] { return window->events(EVT_GAME_STATUS).size() == 2; },
                                    std::chrono::duration_cast<std::chrono::milliseconds>(GAME_END_REACHES_PAGE)));
    EXPECT_EQ(window->events(EVT_GAME_STATUS),
              (std::vector<std::string>{game_status_event(true), game_status_event(false)}));
}

// Root may end any process; an unprivileged bridge meets a real refusal.
TEST_F(BridgeGameTest, KillGameReportsProcessesItMayNotEnd) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the bridge as another user";
    }
    // The helper runs as another user but has to read the settings and write its report in this
    // folder, so both are opened to everyone.
    fs::permissions(dir.path(), fs::perms(0777));
    fs::permissions(config_path(), fs::perms(0666));
    for (const char* name : {"RustedWarfare.exe", "RustedWarfare -64.exe"}) {
        testing::copy_program(SLEEP, dir / name);
    }
    const std::string helpers = TOLVANE_TEST_BIN_DIR;
    const auto report = dir / "report";
    // The bridge in this process runs as root and would not be refused. A helper therefore makes
    // the attempt from an unprivileged process, and its report holds the command's reply followed
    // by log lines.
    const auto kill_as_nobody = [&] {
        ChildProcess attempt(helpers + "/run_as_nobody",
                             {"run_as_nobody", helpers + "/kill_game_report", config_path().string(), report.string()});
        EXPECT_EQ(attempt.wait(), 0);
        return testing::read_file(report);
    };

    // Started by root, so the unprivileged helper may see this process but not end it.
    ChildProcess protected_game(dir / "RustedWarfare.exe", {(dir / "RustedWarfare.exe").string(), "30"});
    ASSERT_TRUE(testing::wait_until([&] { return bridge->game_running()["running"] == true; }));
    std::string outcome = kill_as_nobody();
    // Only the beginning is compared, because log lines follow the reply in the report.
    EXPECT_TRUE(outcome.starts_with(
        R"({"ok":false,"error":"游戏进程无法结束（可能需要以管理员身份运行启动器）：RustedWarfare.exe"})"))
        << outcome;
    EXPECT_NE(outcome.find("[WARNING] backend.bridge: 结束游戏进程失败 RustedWarfare.exe：Operation not permitted"),
              std::string::npos)
        << outcome;

    // A game of its own user's is ended; the protected one is named in the warning.
    ChildProcess own_game(helpers + "/run_as_nobody",
                          {"run_as_nobody", (dir / "RustedWarfare -64.exe").string(), "30"});
    ASSERT_TRUE(testing::wait_until([&] { return testing::process_running(own_game.pid()); }));
    outcome = kill_as_nobody();
    // Ending at least one game makes the result a success, and the one left over moves from an
    // error to a warning.
    EXPECT_TRUE(outcome.starts_with(R"({"ok":true,"killed":true,"warning":"部分游戏进程无法结束：RustedWarfare.exe"})"))
        << outcome;
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(own_game.pid()); }));
    EXPECT_TRUE(testing::process_running(protected_game.pid()));
}

#endif

}  // namespace
}  // namespace tolvane
