// The user's close behaviour: the two bridge commands and the closing handler.
#include <signal.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "backend/bridge/bridge.h"
#include "backend/bridge/window.h"
#include "backend/config/config.h"
#include "closing_handler.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_processes.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* CLOSE_HOOK =
    "window.__kel && window.__kel.onCloseAttempt && window.__kel.onCloseAttempt();";
constexpr const char* EXIT_LINE = "[INFO] tolvane: 启动器退出，已自动结束游戏进程";

class RecordingWindow : public Window {
public:
    bool fail = false;

    std::vector<std::string> actions() const {
        std::lock_guard lock(_lock);
        return _actions;
    }

    void evaluate_script(const std::string& script) override { act("script:" + script); }
    void minimize() override { act("minimize"); }
    void maximize() override { act("maximize"); }
    void restore() override { act("restore"); }
    void destroy() override { act("destroy"); }
    bool is_maximized() override { return false; }
    std::vector<std::string> open_file_dialog(const std::vector<FileFilter>&) override { return {}; }

private:
    void act(const std::string& action) {
        std::lock_guard lock(_lock);
        _actions.push_back(action);
        if (fail) {
            throw std::runtime_error("no page");
        }
    }

    mutable std::mutex _lock;
    std::vector<std::string> _actions;
};

class CloseBehaviorTest : public ::testing::Test {
protected:
    CloseBehaviorTest()
        : config(std::make_shared<Config>(dir / "config.json")), bridge(config), window(std::make_shared<RecordingWindow>()) {
        attach_window(bridge, window);
    }

    Json saved_behavior() const { return Json::parse(testing::read_file(dir / "config.json")).at("close_behavior"); }

    testing::GameProcessLock game_processes;
    TempDir dir;
    std::shared_ptr<Config> config;
    Bridge bridge;
    std::shared_ptr<RecordingWindow> window;
    testing::LogCapture log;
};

TEST_F(CloseBehaviorTest, SetStoresOnlyTheThreeChoicesAndSaves) {
    const std::pair<Json, const char*> cases[] = {
        {"minimize", "minimize"}, {"exit", "exit"}, {"ask", "ask"},   {"EXIT", "ask"},
        {"exit ", "ask"},         {"", "ask"},      {42, "ask"},      {nullptr, "ask"},
        {Json::array({"exit"}), "ask"},
    };
    for (const auto& [given, stored] : cases) {
        config->set("close_behavior", "something else");
        bridge.set_close_behavior(given);
        EXPECT_EQ(config->get("close_behavior"), stored) << given;
        EXPECT_EQ(saved_behavior(), stored) << given;
    }
}

TEST_F(CloseBehaviorTest, GetGivesAskForEmptyValuesAndAnyOtherValueUnchanged) {
    const std::pair<Json, Json> cases[] = {
        {"minimize", "minimize"}, {"exit", "exit"},     {"custom", "custom"}, {"", "ask"},
        {nullptr, "ask"},         {false, "ask"},       {0, "ask"},           {0.0, "ask"},
        {Json::array(), "ask"},   {Json::object(), "ask"}, {7, 7},            {true, true},
    };
    for (const auto& [stored, answer] : cases) {
        config->set("close_behavior", stored);
        EXPECT_EQ(bridge.get_close_behavior(), answer) << stored;
    }
}

TEST_F(CloseBehaviorTest, EveryValueButExitAndMinimizeAsksThePage) {
    const Json cases[] = {"ask", "custom", "Minimize", "", nullptr, 42, Json::object()};
    for (const auto& stored : cases) {
        RecordingWindow fresh;
        config->set("close_behavior", stored);
        EXPECT_FALSE(handle_close_attempt(*config, bridge, &fresh)) << stored;
        EXPECT_EQ(fresh.actions(), std::vector<std::string>{std::string("script:") + CLOSE_HOOK}) << stored;
    }
}

TEST_F(CloseBehaviorTest, MinimizeKeepsTheWindowEveryTime) {
    config->set("close_behavior", "minimize");
    EXPECT_FALSE(handle_close_attempt(*config, bridge, window.get()));
    EXPECT_FALSE(handle_close_attempt(*config, bridge, window.get()));
    EXPECT_EQ(window->actions(), (std::vector<std::string>{"minimize", "minimize"}));
}

TEST_F(CloseBehaviorTest, FailingWindowStillVetoesTheClose) {
    window->fail = true;
    for (const char* stored : {"minimize", "ask"}) {
        config->set("close_behavior", stored);
        EXPECT_FALSE(handle_close_attempt(*config, bridge, window.get())) << stored;
    }
    EXPECT_EQ(window->actions().size(), 2u);
    config->set("close_behavior", "ask");
    EXPECT_FALSE(handle_close_attempt(*config, bridge, nullptr));
}

TEST_F(CloseBehaviorTest, ExitWithoutAGameClosesQuietly) {
    config->set("close_behavior", "exit");
    ASSERT_EQ(bridge.game_running()["running"], false) << "a game process runs on this machine";
    EXPECT_TRUE(handle_close_attempt(*config, bridge, window.get()));
    EXPECT_TRUE(window->actions().empty());
    EXPECT_FALSE(log.contains(EXIT_LINE));
}

TEST_F(CloseBehaviorTest, ExitEndsARunningGame) {
    testing::copy_program("/bin/sleep", dir / "RustedWarfare.exe");
    testing::ChildProcess game(dir / "RustedWarfare.exe", {(dir / "RustedWarfare.exe").string(), "30"});
    ASSERT_TRUE(testing::wait_until([&] { return bridge.game_running()["running"] == true; }));
    config->set("close_behavior", "exit");

    EXPECT_TRUE(handle_close_attempt(*config, bridge, window.get()));

    EXPECT_FALSE(testing::process_running(game.pid()));
    EXPECT_EQ(log.matching(EXIT_LINE).size(), 1u);
    EXPECT_TRUE(window->actions().empty());
}

}  // namespace
}  // namespace tolvane
