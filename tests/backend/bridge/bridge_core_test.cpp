// Settings, window and link commands, page events, and the published page API.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "backend/bridge/bridge.h"
#include "backend/bridge/page_api.h"
#include "backend/config/config.h"
#include "platform/platform.h"
#include "support/fake_desktop.h"
#include "support/fake_window.h"
#include "support/page_contract.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using testing::FakeWindow;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

#ifndef _WIN32
// One private desktop for the whole bridge program: the browser, the file manager
// and the trash that its commands reach.
const auto* const fake_desktop = ::testing::AddGlobalTestEnvironment(new testing::FakeDesktop);
#endif

// Gives each test a settings file in its own temporary folder and a bridge that has no window yet;
// tests that need one call attach_window themselves. The members are built in the order they are
// declared, so dir has to stay above config, and config above bridge.
class BridgeCoreTest : public ::testing::Test {
protected:
    // This set changes the settings in memory without writing config.json, which lets the tests
    // below take a missing file as proof that nothing was saved.
    BridgeCoreTest() : config(std::make_shared<Config>(dir / "config.json")), bridge(config, dir.path()) {
        config->set("game_install_path", platform::path_to_utf8(dir / "game"));
    }

    // Reads the file back from disk, so a test that uses it checks what was really saved and not
    // the copy that config holds in memory.
    Json saved() const { return parse_settings(read_file(dir / "config.json")); }

    TempDir dir;
    std::shared_ptr<Config> config;
    Bridge bridge;
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
};

TEST_F(BridgeCoreTest, UpdateConfigIgnoresNonObjects) {
    // An array, a string, null and a number: none of them has members to merge, so each is dropped
    // without an error and without a save.
    for (const Json& updates : {Json::array({1}), Json("x"), Json(nullptr), Json(5)}) {
        bridge.update_config(updates);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST_F(BridgeCoreTest, UpdateConfigMergesWindowAndAppearanceOneLevelDeep) {
    // theme is one level down and replaces a single value, while the other appearance settings
    // keep their defaults. home_modules is itself an object one level down, so it is replaced
    // whole: only launch is left in it.
    bridge.update_config(Json::parse(R"({"appearance": {"theme": "dark", "home_modules": {"launch": false}}})"));
    Json expected = default_config()["appearance"];
    expected["theme"] = "dark";
    expected["home_modules"] = Json::parse(R"({"launch": false})");
    EXPECT_EQ(saved()["appearance"], expected);

    // null replaces the whole section. The next update then finds no object to merge into, so the
    // section becomes exactly {"width": 1000}, without the default window settings. A key the
    // defaults don't know is stored as it came.
    bridge.update_config(Json::parse(R"({"window": null})"));
    EXPECT_TRUE(saved()["window"].is_null());
    bridge.update_config(Json::parse(R"({"window": {"width": 1000}, "brand_new": [1, 2]})"));
    EXPECT_EQ(saved()["window"], Json::parse(R"({"width": 1000})"));
    EXPECT_EQ(saved()["brand_new"], Json::parse("[1, 2]"));
}

TEST_F(BridgeCoreTest, GetConfigHandsOutACopy) {
    Json copy = bridge.get_config();
    // One change at the top level and one in a nested object, so a copy that still shared its
    // inner objects would be caught too.
    copy["close_behavior"] = "exit";
    copy["appearance"]["theme"] = "dark";
    EXPECT_EQ(bridge.get_config()["close_behavior"], "ask");
    EXPECT_EQ(bridge.get_config()["appearance"]["theme"], "light");
}

TEST_F(BridgeCoreTest, OpenUrlAcceptsOnlyLowerCaseHttpAddresses) {
    const std::vector<Json> refused = {Json(5),
                                       Json(""),
                                       Json("   "),
                                       Json("HTTP://example.com"),
                                       Json("ftp://example.com"),
                                       Json("javascript:alert(1)"),
                                       Json("file:///etc/passwd"),
                                       Json(nullptr)};
    for (const auto& url : refused) {
        EXPECT_FALSE(bridge.open_url(url)) << url.dump();
    }
#ifndef _WIN32  // the recording browser is set up for the Linux desktop only

    // The loop below waits for this file to appear, so a record from an earlier call would end the
    // wait at once.
    std::filesystem::remove(testing::FakeDesktop::opened_record());
    // The leading spaces must be gone from the recorded address, while the inner quotes and the &
    // must arrive unchanged, as they would not if a shell had read them.
    EXPECT_TRUE(bridge.open_url("  https://example.com/post?id=1&x=\"y\"\n"));
    // open_url can return before the browser has written its record, hence the wait of up to ten
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(testing::FakeDesktop::opened_record()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read_file(testing::FakeDesktop::opened_record()), "https://example.com/post?id=1&x=\"y\"\n");
#endif
}

TEST_F(BridgeCoreTest, WindowCommandsWithoutAWindowDoNothing) {
    EXPECT_NO_THROW(bridge.minimize_window());
    EXPECT_NO_THROW(bridge.toggle_max_window());
    EXPECT_NO_THROW(bridge.close_window());
    EXPECT_FALSE(bridge.is_maximized());
    // Starting a drag reports true even with no window, unlike is_maximized, which falls back to
    // false.
    EXPECT_TRUE(bridge.begin_window_drag());
}

TEST_F(BridgeCoreTest, WindowCommandsFollowTheWindow) {
    attach_window(bridge, window);
    // The same command maximizes a normal window and restores a maximized one, so two calls leave
    // exactly one restore.
    bridge.toggle_max_window();
    EXPECT_TRUE(bridge.is_maximized());
    bridge.toggle_max_window();
    EXPECT_FALSE(bridge.is_maximized());
    EXPECT_EQ(window->restore_calls(), 1);
    bridge.minimize_window();
    bridge.close_window();
    EXPECT_EQ(window->minimize_calls(), 1);
    EXPECT_EQ(window->destroy_calls(), 1);
}

TEST_F(BridgeCoreTest, WindowFailuresReachThePageOnlyForMinimizeAndClose) {
    attach_window(bridge, window);
    window->set_failing(true);
    EXPECT_THROW(bridge.minimize_window(), std::runtime_error);
    EXPECT_THROW(bridge.close_window(), std::runtime_error);
    // Toggling swallows the window's error and leaves the state unmaximized; a drag still answers
    // true.
    EXPECT_NO_THROW(bridge.toggle_max_window());
    EXPECT_FALSE(bridge.is_maximized());
    EXPECT_TRUE(bridge.begin_window_drag());
}

TEST(SafeJsPayloadTest, OneLineWithSpacedSeparatorsAndTextKept) {
    Json detail = Json::object();
    detail["message"] = "他说 \"好\"\n路径 C:\\游戏\\ 'x' </script>";
    detail["list"] = Json::array({1, 2.5, nullptr, true});
    detail["nested"] = Json::object();
    const std::string payload = _safe_js_payload(detail);
    // In the raw string \n is a backslash and an n, so the payload holds no real line break.
    // Chinese text and </script> stay unescaped, and the members keep the order in which they were
    // added.
    EXPECT_EQ(
        payload,
        R"({"message": "他说 \"好\"\n路径 C:\\游戏\\ 'x' </script>", "list": [1, 2.5, null, true], "nested": {}})");
    EXPECT_EQ(Json::parse(payload), detail);
}

TEST(PageApiTest, PublishesTheBridgeMethodsInNameOrder) {
    const Json list = published_function_list();
    std::vector<std::string> names;
    for (const auto& entry : list) {
        names.push_back(entry["func"]);
        EXPECT_FALSE(names.back().starts_with("_"));
    }
    EXPECT_EQ(names.size(), testing::page_contract().at("methods").size());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Gives null for a name that isn't published, which equals none of the expected arrays, so a
    // missing method fails the comparison.
    auto params_of = [&](const std::string& name) {
        for (const auto& entry : list) {
            if (entry["func"] == name) return entry["params"];
        }
        return Json();
    };
    EXPECT_EQ(params_of("get_config"), Json::array());
    EXPECT_EQ(params_of("search_mods"), Json::parse(R"(["keyword", "page"])"));
    EXPECT_EQ(params_of("download_resource"), Json::parse(R"(["kind", "title", "downurl"])"));
}

TEST_F(BridgeCoreTest, PageCallsTakePositionalArgumentsAndRejectBadCalls) {
    // An argument of the wrong type is no call error: it reaches the method, which answers in its
    // own way. A method without a result gives null, and update_config may even be called with no
    // argument.
    EXPECT_EQ(call_page_method(bridge, "open_url", Json::array({5})), false);
    EXPECT_EQ(call_page_method(bridge, "get_close_behavior", Json::array()), "ask");
    EXPECT_TRUE(call_page_method(bridge, "update_config", Json::array({"x"})).is_null());
    EXPECT_TRUE(call_page_method(bridge, "update_config", Json::array()).is_null());
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));

    // Refused in turn: a name with a leading underscore, an unknown name, one argument too many,
    // and arguments that are not an array.
    EXPECT_THROW(call_page_method(bridge, "_toast", Json::array()), PageCallError);
    EXPECT_THROW(call_page_method(bridge, "no_such_method", Json::array()), PageCallError);
    EXPECT_THROW(call_page_method(bridge, "get_config", Json::array({1})), PageCallError);
    EXPECT_THROW(call_page_method(bridge, "get_config", Json::object()), PageCallError);
}

}  // namespace
}  // namespace tolvane
