// The user's close behaviour: the two bridge commands and the closing handler.
#include <memory>

#include <gtest/gtest.h>

#include "backend/bridge/bridge.h"
#include "backend/bridge/closing.h"
#include "backend/config/config.h"
#include "support/fake_window.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/test_processes.h"
#endif

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::TempDir;

// The && chain makes the script do nothing on a page that has not set up the hook.
constexpr const char* CLOSE_HOOK = "window.__kel && window.__kel.onCloseAttempt && window.__kel.onCloseAttempt();";
constexpr const char* EXIT_LINE = "[INFO] tolvane: 启动器退出，已自动结束游戏进程";

// The config is shared: the bridge writes to it, and the tests hand the same object to
// handle_close_attempt. The constructor's list uses dir for config and both for bridge, so these
// members must stay in this order.
class CloseBehaviorTest : public ::testing::Test {
protected:
    CloseBehaviorTest()
        : config(std::make_shared<Config>(dir / "config.json")),
          bridge(config, dir.path()),
          window(std::make_shared<FakeWindow>()) {
        attach_window(bridge, window);
    }

    // Reads the file again, so it shows what was saved and not what the config holds in memory.
    Json saved_behavior() const { return Json::parse(testing::read_file(dir / "config.json")).at("close_behavior"); }

#ifndef _WIN32
    // Declared first, so it is held before the other members are built and let go after they are
    // gone.
    testing::GameProcessLock game_processes;
#endif
    TempDir dir;
    std::shared_ptr<Config> config;
    Bridge bridge;
    std::shared_ptr<FakeWindow> window;
    testing::LogCapture log;
};

TEST_F(CloseBehaviorTest, SetStoresOnlyTheThreeChoicesAndSaves) {
    // The match is exact: other capitals, a trailing blank or a value that is no string all end up
    // as "ask".
    const std::pair<Json, const char*> cases[] = {
        {"minimize", "minimize"},
        {"exit", "exit"},
        {"ask", "ask"},
        {"EXIT", "ask"},
        {"exit ", "ask"},
        {"", "ask"},
        {42, "ask"},
        {nullptr, "ask"},
        {Json::array({"exit"}), "ask"},
    };
    for (const auto& [given, stored] : cases) {
        // Starting from a value outside the three choices shows that the call really wrote, even
        // where the result is "ask".
        config->set("close_behavior", "something else");
        bridge.set_close_behavior(given);
        EXPECT_EQ(config->get("close_behavior"), stored) << given;
        EXPECT_EQ(saved_behavior(), stored) << given;
    }
}

TEST_F(CloseBehaviorTest, GetGivesAskForEmptyValuesAndAnyOtherValueUnchanged) {
    // Empty values of every JSON type listed here, including false and zero, read as "ask"; 7 and
    // true are not empty and come back as they are.
    const std::pair<Json, Json> cases[] = {
        {"minimize", "minimize"},
        {"exit", "exit"},
        {"custom", "custom"},
        {"", "ask"},
        {nullptr, "ask"},
        {false, "ask"},
        {0, "ask"},
        {0.0, "ask"},
        {Json::array(), "ask"},
        {Json::object(), "ask"},
        {7, 7},
        {true, true},
    };
    for (const auto& [stored, answer] : cases) {
        // Set on the config directly, since set_close_behavior would turn "custom" into "ask"
        // before it could be read.
        config->set("close_behavior", stored);
        EXPECT_EQ(bridge.get_close_behavior(), answer) << stored;
    }
}

// The window comes before the user first: a minimized one would ask unseen.
TEST_F(CloseBehaviorTest, EveryValueButExitAndMinimizeShowsTheWindowThenAsksThePage) {
    const Json cases[] = {"ask", "custom", "Minimize", "", nullptr, 42, Json::object()};
    for (const auto& stored : cases) {
        // A new window for each value, so that its list of actions holds this attempt alone.
        FakeWindow fresh;
        config->set("close_behavior", stored);
        EXPECT_FALSE(handle_close_attempt(*config, bridge, &fresh)) << stored;
        EXPECT_EQ(fresh.actions(), (std::vector<std::string>{"present", std::string("script:") + CLOSE_HOOK}))
            << stored;
    }
}

// False means that the close is vetoed. The second call shows that an earlier attempt does not
// change the answer.
TEST_F(CloseBehaviorTest, MinimizeKeepsTheWindowEveryTime) {
    config->set("close_behavior", "minimize");
    EXPECT_FALSE(handle_close_attempt(*config, bridge, window.get()));
    EXPECT_FALSE(handle_close_attempt(*config, bridge, window.get()));
    EXPECT_EQ(window->actions(), (std::vector<std::string>{"minimize", "minimize"}));
}

TEST_F(CloseBehaviorTest, FailingWindowStillVetoesTheClose) {
    window->set_failing(true);
    for (const char* stored : {"minimize", "ask"}) {
        config->set("close_behavior", stored);
        EXPECT_FALSE(handle_close_attempt(*config, bridge, window.get())) << stored;
    }
    // A working window would get three calls from these two attempts: minimize, present and the
    // script. Here there are two, so a failing call ends its attempt, and the close is still
    // vetoed.
    EXPECT_EQ(window->actions().size(), 2u);
    config->set("close_behavior", "ask");
    EXPECT_FALSE(handle_close_attempt(*config, bridge, nullptr));
}

TEST_F(CloseBehaviorTest, ExitWithoutAGameClosesQuietly) {
    config->set("close_behavior", "exit");
    // The test needs a machine without a running game: "exit" would end that game, and the log
    // line ruled out below would be written.
    ASSERT_EQ(bridge.game_running()["running"], false) << "a game process runs on this machine";
    EXPECT_TRUE(handle_close_attempt(*config, bridge, window.get()));
    EXPECT_TRUE(window->actions().empty());
    EXPECT_FALSE(log.contains(EXIT_LINE));
}

#ifndef _WIN32  // stand-in games are Unix programs here
// A page that can no longer answer only changes what "ask" does: nobody is left to
// ask, so the window closes; the stored choice still rules otherwise.
TEST_F(CloseBehaviorTest, ALostPageKeepsExitAndMinimizeAndClosesInsteadOfAsking) {
    // The game is recognised by the name of its program, so a copy of sleep under that name stands
    // in for it. The argument 30 ends it by itself after half a minute.
    testing::copy_program("/bin/sleep", dir / "RustedWarfare.exe");
    struct Case {
        Json stored;
        bool closes;
        std::vector<std::string> window_actions;
        const char* log_line;
    };
    // Only "exit" ends the game. "ask" and "custom" close the window too, but leave the game
    // running and log a warning instead.
    const Case cases[] = {
        {"exit", true, {}, EXIT_LINE},
        {"minimize", false, {"minimize"}, nullptr},
        {"ask", true, {}, "[WARNING] tolvane: 页面已无法响应，窗口直接关闭"},
        {"custom", true, {}, "[WARNING] tolvane: 页面已无法响应，窗口直接关闭"},
    };
    for (const auto& c : cases) {
        // Each round starts its own game, because the "exit" round ends the one it has.
        testing::ChildProcess game(dir / "RustedWarfare.exe", {(dir / "RustedWarfare.exe").string(), "30"});
        // The attempt must wait until the bridge sees the game, or "exit" would find nothing to
        // end.
        ASSERT_TRUE(testing::wait_until([&] { return bridge.game_running()["running"] == true; }));
        FakeWindow fresh;
        log.clear();
        config->set("close_behavior", c.stored);

        EXPECT_EQ(handle_close_attempt(*config, bridge, &fresh, /*page_answers=*/false), c.closes) << c.stored;

        EXPECT_EQ(fresh.actions(), c.window_actions) << c.stored;
        EXPECT_EQ(testing::process_running(game.pid()), c.stored != "exit") << c.stored;
        if (c.log_line) {
            EXPECT_EQ(log.matching(c.log_line).size(), 1u) << c.stored;
        }
    }
}

TEST_F(CloseBehaviorTest, ExitEndsARunningGame) {
    testing::copy_program("/bin/sleep", dir / "RustedWarfare.exe");
    testing::ChildProcess game(dir / "RustedWarfare.exe", {(dir / "RustedWarfare.exe").string(), "30"});
    ASSERT_TRUE(testing::wait_until([&] { return bridge.game_running()["running"] == true; }));
    config->set("close_behavior", "exit");

    EXPECT_TRUE(handle_close_attempt(*config, bridge, window.get()));

    EXPECT_FALSE(testing::process_running(game.pid()));
    EXPECT_EQ(log.matching(EXIT_LINE).size(), 1u);
    // The close goes ahead with the window untouched; the game's end may still be told to
    // the page, as any event in the window's last moments.
    auto actions = window->actions();
    // The status event may or may not arrive before the check, so it is taken out and the rest
    // must be empty.
    std::erase_if(actions, [](const std::string& action) { return action.find(EVT_GAME_STATUS) != std::string::npos; });
    EXPECT_TRUE(actions.empty());
}
#endif

}  // namespace
}  // namespace tolvane
