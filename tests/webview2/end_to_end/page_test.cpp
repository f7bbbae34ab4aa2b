// The packaged program under Wine with the stand-in engine: its start, the page it
// serves and the engine settings it asks for, and the page's calls.
#include <gtest/gtest.h>

#include <set>

#include "end_to_end/packaged_launcher.h"
#include "platform/platform.h"
#include "stand_in_engine/wire_hex.h"
#include "support/wait_until.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// The skip sits in SetUp because a skip there keeps the test body from running, so no launcher is
// built from an empty package path.
class PackagedPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (package_folder().empty()) {
            GTEST_SKIP() << "no unzipped package in TOLVANE_WINDOWS_PACKAGE";
        }
    }
};

// Returns the position of the first match, or events.size() when there is none. A missing event
// therefore compares as later than every real one, so callers check a position against size()
// before they index with it.
size_t index_of(const std::vector<Json>& events, const std::function<bool(const Json&)>& match) {
    for (size_t index = 0; index < events.size(); ++index) {
        if (match(events[index])) {
            return index;
        }
    }
    return events.size();
}

// The page folder is the only part of the program folder that may leave through the page's origin.
// The marked config.json lies outside it, so its contents can be told apart from any page file.
TEST_F(PackagedPage, StartsPackagedAndServesOnlyItsPageFolder) {
    // A file beside the program that a climbing path would reach.
    PackagedLauncher launcher(Json{{"close_behavior", "exit"}, {"secret_marker", "do-not-serve"}});
    // Another process writes the log, so the line is waited for instead of read once.
    EXPECT_TRUE(launcher.wait_for_log("[INFO] tolvane: Tolvane Launcher 启动，frozen=True")) << launcher.log();

    const std::string index = read_file(launcher.folder() / "frontend" / "dist" / "index.html");
    const Json page = launcher.engine().command("request", {{"uri", launcher.page_address()}});
    EXPECT_EQ(page["status"], 200);
    // The engine reports bodies as hex, so the file is put into the same form and the two are
    // compared in full.
    EXPECT_EQ(page["body_hex"], stand_in::hex(index));
    EXPECT_NE(page["headers"].get<std::string>().find("Content-Type: text/html"), std::string::npos) << page["headers"];

    // Every file the page folder holds may be served; nothing else ever is.
    std::set<std::string> served;
    // The set holds contents, not names: an answer is judged by what it gave away, whatever path
    // was asked for.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(launcher.folder() / "frontend" / "dist")) {
        if (entry.is_regular_file()) {
            served.insert(stand_in::hex(read_file(entry.path())));
        }
    }
    // The same climb in several spellings: %2e is a dot, %2f a slash, %5c a backslash, in both
    // letter cases, along with drive paths and a zero byte (%00). A check made before decoding
    // would miss the encoded ones.
    for (const std::string path : {"/../config.json", "/%2e%2e/config.json", "/..%2fconfig.json", "/..%5cconfig.json",
                                   "/%2E%2E%2Fconfig.json", "/assets/../../config.json", "/C:/Windows/win.ini",
                                   "/C:%5cWindows%5cwin.ini", "/%00index.html", "/../tolvane-launcher.exe"}) {
        SCOPED_TRACE(path);
        const Json answer = launcher.engine().command("request", {{"uri", launcher.page_origin() + path}});
        const int status = answer["status"];
        // A 200 is accepted only with the contents of a page file, since a path may be normalized
        // back into the folder. Were config.json served, its hex would not be in the set and the
        // test would fail.
        EXPECT_TRUE(status == 404 || (status == 200 && served.count(answer["body_hex"]) == 1)) << answer.dump();
    }
}

// A map put in the game folder by hand has no recorded picture: the installed view
// shows its preview, which the page's own origin serves by the map's name alone.
TEST_F(PackagedPage, ServesAnInstalledMapsPreviewAndNothingElseOfTheGameFolder) {
    // Declared before the launcher and so destroyed after it: the game folder stays in place for
    // as long as the program may read it.
    TempDir game;
    const auto maps = game / "mods" / "maps";
    write_file(maps / std::filesystem::path(u8"岛 一.tmx"), "<map/>");
    const std::string preview = "preview of the isle";
    write_file(maps / std::filesystem::path(u8"岛 一_map.png"), preview);
    write_file(game / "mods" / "units" / "Tank_map.png", "a mod's file");
    // JSON text is UTF-8, so the native path is converted before it goes into the config.
    PackagedLauncher launcher(
        Json{{"close_behavior", "exit"}, {"game_install_path", platform::path_to_utf8(game.path())}});

    const Json details = launcher.call("list_installed_details", {"map"})["value"];
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(details.size(), 1u) << details;
    const std::string img = details[0].value("img", "");
    // The address carries the map's name without its suffix, percent-encoded as UTF-8: 岛 is E5 B2
    // 9B, the space is 20 and 一 is E4 B8 80. It is also fatal, since the request below is built
    // from it.
    ASSERT_EQ(img, "/installed/map/%E5%B2%9B%20%E4%B8%80") << details;
    const Json answer = launcher.engine().command("request", {{"uri", launcher.page_origin() + img}});
    EXPECT_EQ(answer["status"], 200) << answer.dump();
    EXPECT_EQ(answer["body_hex"], stand_in::hex(preview));
    EXPECT_NE(answer["headers"].get<std::string>().find("Content-Type: image/png"), std::string::npos);

    for (const std::string path : {"/installed/map/..%5Cunits%5CTank", "/installed/map/..%2Funits%2FTank",
                                   "/installed/map/%E5%B2%9B%20%E4%B8%80.tmx", "/installed/map/C%3A%5CWindows"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(launcher.engine().command("request", {{"uri", launcher.page_origin() + path}})["status"], 404);
    }
}

TEST_F(PackagedPage, InjectsThePageApiBeforeThePageAndLocksTheBrowserDown) {
    PackagedLauncher launcher;
    // A copy taken after the constructor has seen the page load, so the positions found below stay
    // valid while the engine goes on reporting.
    const auto events = launcher.engine().events();
    const size_t api = index_of(events, [](const Json& event) {
        return event.value("event", "") == "script_added" &&
               event.value("script", "").find("kel.api = Object.freeze") != std::string::npos;
    });
    const size_t navigate = index_of(events, event_named("navigate"));
    const size_t loaded = index_of(events, event_named("document_created"));
    ASSERT_LT(api, events.size());
    EXPECT_LT(api, navigate);
    ASSERT_LT(loaded, events.size());
    const Json scripts = events[loaded]["scripts"];
    // Order alone shows only that the script was added first. Its id in the list reported with the
    // document shows that it was still registered when the page was created.
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), events[api]["id"]), scripts.end()) << scripts;

    // The last value each setting was given.
    std::map<std::string, bool> settings;
    // Later events overwrite earlier ones, so a setting switched on and then off again ends up as
    // off.
    for (const Json& event : events) {
        if (event.value("event", "") == "setting") {
            settings[event["name"]] = event["value"];
        }
    }
    for (const char* off :
         {"AreDevToolsEnabled", "IsStatusBarEnabled", "IsZoomControlEnabled", "AreBrowserAcceleratorKeysEnabled"}) {
        // The count is checked first because operator[] would insert false for an absent name, and
        // a setting the program never touched would pass as switched off.
        EXPECT_FALSE(settings.count(off) == 0 || settings[off]) << off << " is left on";
    }
    // Page calls travel as web messages, so this one has to stay on. A missing entry reads as
    // false and fails.
    EXPECT_TRUE(settings["IsWebMessageEnabled"]);

    // No browser menu, except cut/copy/paste in text fields.
    EXPECT_FALSE(launcher.engine().command("context_menu", {{"editable", false}})["default_menu_shown"]);
    EXPECT_TRUE(launcher.engine().command("context_menu", {{"editable", true}})["default_menu_shown"]);
}

TEST_F(PackagedPage, AnswersEachCallOnceAndIgnoresOtherOrigins) {
    PackagedLauncher launcher;
    const Json config = launcher.call("get_config");
    EXPECT_EQ(config["ok"], true) << config;
    EXPECT_TRUE(config["value"].is_object()) << config;

    std::vector<std::uint64_t> burst;
    // All fifty are posted before any reply is read, so calls can overlap. Odd numbers ask for the
    // close behaviour and even ones for the game's state, 25 of each.
    for (int call = 0; call < 50; ++call) {
        burst.push_back(launcher.post_call(call % 2 ? "get_close_behavior" : "game_running"));
    }
    // Replies are looked up by id, so the order in which the calls finish does not matter.
    for (const std::uint64_t id : burst) {
        EXPECT_EQ(launcher.reply(id)["ok"], true) << id;
    }

    const Json unknown = launcher.call("no_such_method");
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_NE(unknown.value("error", "").find("no_such_method"), std::string::npos) << unknown;
    // get_config succeeded above without arguments; three must bring an error reply, not silence.
    const Json too_many = launcher.call("get_config", Json::array({1, 2, 3}));
    EXPECT_EQ(too_many["ok"], false) << too_many;

    // Far above the few dozen calls this test makes through post_call, so these two cannot be
    // confused with them.
    constexpr std::uint64_t MALFORMED = 1001, FOREIGN = 1002;
    // The outer message is valid JSON and only the call inside it is broken, so there is still an
    // id to send the error to.
    launcher.post_raw(Json({{"kind", "call"}, {"id", MALFORMED}, {"call", "{not json"}}).dump());
    EXPECT_EQ(launcher.reply(MALFORMED)["ok"], false);
    // A valid call that would have a visible effect. If it were carried out, get_close_behavior
    // below would return "minimize" instead of "ask", even if the reply were held back.
    const std::string foreign_call = Json({{"method", "set_close_behavior"}, {"args", {"minimize"}}}).dump();
    launcher.post_raw(Json({{"kind", "call"}, {"id", FOREIGN}, {"call", foreign_call}}).dump(),
                      "https://elsewhere.example/page.html");

    // Answered in turn: by now anything owed to the earlier messages has been posted.
    EXPECT_EQ(launcher.call("get_close_behavior")["value"], "ask");
    for (const std::uint64_t id : burst) {
        EXPECT_EQ(launcher.reply_count(id), 1u) << id;
    }
    EXPECT_EQ(launcher.reply_count(MALFORMED), 1u);
    EXPECT_EQ(launcher.reply_count(FOREIGN), 0u);
}

TEST_F(PackagedPage, RefusesOtherSitesNewWindowsAndDownloads) {
    PackagedLauncher launcher;
    StandInDriver& engine = launcher.engine();
    EXPECT_TRUE(engine.command("navigate", {{"uri", "https://elsewhere.example/"}})["cancelled"]);
    EXPECT_TRUE(engine.command("navigate", {{"uri", "https://elsewhere.example/frame"}, {"frame", true}})["cancelled"]);
    EXPECT_TRUE(launcher.wait_for_log("已拒绝离开页面的导航：https://elsewhere.example/")) << launcher.log();

    const Json window = engine.command("new_window", {{"uri", "https://elsewhere.example/popup"}});
    // Handled without a window given means that the engine opens none of its own.
    EXPECT_TRUE(window["handled"]);
    EXPECT_FALSE(window["window_given"]);
    EXPECT_TRUE(launcher.wait_for_log("已拒绝打开新窗口：https://elsewhere.example/popup")) << launcher.log();

    const Json download = engine.command("download", {{"uri", "https://elsewhere.example/file.zip"}});
    // Cancelling stops the transfer; marking it handled also keeps the engine's own download
    // dialog away.
    EXPECT_TRUE(download["cancelled"]);
    EXPECT_TRUE(download["handled"]);

    // Its own page may load again, and is told of the API again.
    const size_t before = engine.event_count();
    EXPECT_FALSE(engine.command("navigate", {{"uri", launcher.page_address()}})["cancelled"]);
    // The search starts at `before`, so an announcement made for the first load cannot satisfy it.
    EXPECT_TRUE(engine.wait_for(
        [](const Json& event) { return event.value("script", "").find("kel:api-ready") != std::string::npos; },
        ENGINE_WAIT, before));
    EXPECT_EQ(launcher.call("get_close_behavior")["ok"], true);
}

}  // namespace
}  // namespace tolvane::testing
