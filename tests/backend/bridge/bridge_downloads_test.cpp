// Download commands and the page events of downloads, against a real loopback server.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "backend/bridge/bridge.h"
#include "backend/bridge/download_rules.h"
#include "backend/config/config.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"
#include "support/fake_window.h"
#include "support/file_server.h"
#include "support/page_contract.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/working_folder_guard.h"
#include "support/zip_builder.h"

namespace tolvane {
namespace {

// Every test of this program runs in an empty working folder that must stay empty:
// a relative path that reaches the disk fails the run instead of littering the
// folder the tests were started from.
[[maybe_unused]] const auto* const working_folder_guard =
    ::testing::AddGlobalTestEnvironment(new testing::WorkingFolderGuard);

// Runs `action` once, on the logging thread, inside the first log record that
// contains `fragment`: a way to act at an exact point in the middle of a command.
// The action must not log, since the log outputs are held meanwhile.
class OnLogRecord {
public:
    // Registers the output at once, so the object has to exist before the command it should
    // interrupt is called.
    OnLogRecord(std::string fragment, std::function<void()> action)
        : _sink(std::make_shared<Sink>(std::move(fragment), std::move(action))) {
        logger::add_output(_sink);
    }
    // Ends the listening with the scope. The action may refer to locals of the test, so it must
    // not stay registered after them.
    ~OnLogRecord() { logger::remove_output(_sink); }
    // A copy would share the output, and the first of the two to be destroyed would unregister it
    // for both.
    OnLogRecord(const OnLogRecord&) = delete;
    OnLogRecord& operator=(const OnLogRecord&) = delete;

private:
    // The base class holds its mutex while it calls sink_it_, so the action needs no lock of its
    // own even when several threads log.
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        Sink(std::string fragment, std::function<void()> action)
            : _fragment(std::move(fragment)), _action(std::move(action)) {}

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // An empty action means it has already run, and the text search is skipped.
            if (_action &&
                std::string_view(msg.payload.data(), msg.payload.size()).find(_fragment) != std::string_view::npos) {
                // exchange empties the member before the call, so later records that match find
                // nothing to run.
                std::exchange(_action, nullptr)();
            }
        }
        // Nothing is buffered here, so there is nothing to flush.
        void flush_() override {}

    private:
        std::string _fragment;
        std::function<void()> _action;
    };
    std::shared_ptr<Sink> _sink;
};

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::FileServer;
using testing::read_file;
using testing::ServeOptions;
using testing::TempDir;
using testing::write_file;
using testing::write_zip;

// One event as the page would receive it, with its detail already parsed.
struct PageEvent {
    std::string name;
    Json detail;
};

// The events the bridge dispatched, decoded from the scripts it evaluated.
std::vector<PageEvent> page_events(const FakeWindow& window) {
    // The three fixed parts of an event script, with the name between head and middle and the JSON
    // detail between middle and tail. The tail closes the options object, the CustomEvent call and
    // the dispatchEvent call.
    const std::string head = "window.dispatchEvent(new CustomEvent('";
    const std::string middle = "', {detail:";
    const std::string tail = "}));";
    std::vector<PageEvent> events;
    for (const auto& script : window.scripts()) {
        const auto name_end = script.find(middle);
        // A script of another form fails the test but doesn't stop the decoding, so the remaining
        // events can still be compared.
        if (!script.starts_with(head) || name_end == std::string::npos || !script.ends_with(tail)) {
            ADD_FAILURE() << "not an event script: " << script;
            continue;
        }
        const auto payload_start = name_end + middle.size();
        // For the name a with an empty detail the script has 56 characters: the head takes 38, the
        // name ends at 39, the middle is 11 long, so the payload starts at 50 and is 56 - 4 - 50 =
        // 2 characters, the {}.
        events.push_back({script.substr(head.size(), name_end - head.size()),
                          Json::parse(script.substr(payload_start, script.size() - tail.size() - payload_start))});
    }
    return events;
}

// The events of one task, progress left out, as "name" or "name:detail". The task's
// names in its status events are left out too: TasksCarryTheirKindAndTitle checks them.
std::vector<std::string> outline(const std::vector<PageEvent>& events, const std::string& task_id) {
    std::vector<std::string> lines;
    for (const auto& event : events) {
        // How many progress events arrive depends on timing, so an exact list can't include them.
        if (event.name == "kel:download:progress") {
            continue;
        }
        // Toasts and blocking notices carry no task_id and so pass this check, whichever task
        // caused them. A test that compares outlines therefore runs one task at a time or clears
        // the scripts in between.
        if (event.detail.contains("task_id") && event.detail["task_id"] != task_id) {
            continue;
        }
        Json detail = event.detail;
        if (event.name == "kel:download:status") {
            detail.erase("kind");
            detail.erase("title");
        }
        // dump keeps the order of the members, so the expected strings in the tests fix that order
        // as well as the values.
        lines.push_back(event.name + " " + detail.dump());
    }
    return lines;
}

class BridgeDownloadsTest : public ::testing::Test {
protected:
    // The bridge is created here and not in its declaration because the settings should be in
    // place first. Both game addresses point at the local server, but each test decides what is
    // served there.
    BridgeDownloadsTest() {
        config->set("game_install_path", platform::path_to_utf8(game_dir));
        config->set("game_download_primary", server.url("/primary.zip"));
        config->set("game_download_backup", server.url("/backup.zip"));
        bridge = std::make_unique<Bridge>(config, config->path().parent_path());
        attach_window(*bridge, window);
    }

    // Waits for the task's final status event and returns its status.
    std::string wait_final(const std::string& task_id) {
        // Decodes all scripts anew on each round and returns the first final status it finds.
        // After a second run of the same task, such as game_install, it would report the first
        // run's end unless the scripts were cleared in between.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& event : page_events(*window)) {
                if (event.name == "kel:download:status" && event.detail["task_id"] == task_id) {
                    const std::string status = event.detail["status"];
                    if (status == "completed" || status == "failed" || status == "canceled") {
                        return status;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A text that equals no real status, so a timeout shows up as a readable failed comparison
        // and not as a hang.
        return "no final status";
    }

    // Members are destroyed from the last to the first, so the bridge goes while the window, the
    // settings, the server and the folder its downloads use still exist. Keep bridge at the end.
    TempDir dir;
    fs::path game_dir = dir / "games" / "rw";
    FileServer server;
    std::shared_ptr<Config> config = std::make_shared<Config>(dir / "config.json");
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::unique_ptr<Bridge> bridge;
};

TEST(DownloadRules, TaskIdIsTheKindAndTheStartOfAnMd5) {
    // The kind, an underscore and ten hex digits. The same request gives the same id each time,
    // which lets a repeated one find its running task.
    EXPECT_EQ(resource_task_id("mod", "abc", "x"), "mod_d1a5eb10e2");
    // The address counts too: two links under one title are two tasks.
    EXPECT_NE(resource_task_id("map", "abc", "x"), resource_task_id("map", "abc", "y"));
}

TEST(DownloadRules, SpeedLimitSettingInKibPerSecond) {
    // The result is in bytes per second: 512 gives 524288, and the text " 1.5 " is read without
    // its spaces and gives 1.5 * 1024 = 1536.
    EXPECT_DOUBLE_EQ(speed_limit_from_setting(512), 512 * 1024.0);
    EXPECT_DOUBLE_EQ(speed_limit_from_setting(" 1.5 "), 1536.0);
    // Null, empty text, zero and negative values, as numbers or as text, all come out as 0.0.
    for (const Json& none : {Json(nullptr), Json(""), Json(0), Json(-5), Json("-5")}) {
        EXPECT_DOUBLE_EQ(speed_limit_from_setting(none), 0.0) << none.dump();
    }
    // Text that is no number and values of another type are errors; they don't count as 0.
    EXPECT_THROW(speed_limit_from_setting("fast"), std::invalid_argument);
    EXPECT_THROW(speed_limit_from_setting(Json::array()), std::invalid_argument);
}

TEST(DownloadRules, TemporaryFolderOfTheGameLiesBesideTheInstallFolder) {
    EXPECT_EQ(parent_of_install_folder("/d/games/rw"), fs::path("/d/games"));
    // A trailing slash must not matter, although parent_path of the standard library would give
    // /d/games/rw here. The root is its own parent, and a bare name gives "." and not an empty
    // path.
    EXPECT_EQ(parent_of_install_folder("/d/games/rw/"), fs::path("/d/games"));
    EXPECT_EQ(parent_of_install_folder("/"), fs::path("/"));
    EXPECT_EQ(parent_of_install_folder("rw"), fs::path("."));
}

TEST_F(BridgeDownloadsTest, RefusesUnknownKindsAndMissingAddressesWithoutCreatingAnything) {
    // The address is empty here as well, so this also fixes the order of the checks: the kind is
    // looked at first.
    EXPECT_EQ(bridge->download_resource("skin", "t", ""), Json::parse(R"({"ok": false, "error": "未知资源类型"})"));
    for (const Json& address : {Json(""), Json(nullptr)}) {
        EXPECT_EQ(bridge->download_resource("mod", "t", address),
                  Json::parse(R"({"ok": false, "error": "缺少下载链接"})"));
    }
    // A refusal comes before any effect: no game folder is made and no task is listed.
    EXPECT_FALSE(fs::exists(game_dir));
    EXPECT_EQ(bridge->get_downloads(), Json::array());
}

TEST_F(BridgeDownloadsTest, RefusesAResourceThatIsThereAlready) {
    const fs::path mods = game_dir / "mods" / "units";
    // The three forms in which a mod can be present: a packed file, an unpacked folder, and a
    // folder whose name ends in .rwmod. The title a/b becomes a_b on disk, since a slash can't be
    // part of a file name.
    for (const fs::path& existing : {mods / "a_b.rwmod", mods / "a_b", mods / "a_b.rwmod" / ""}) {
        SCOPED_TRACE(platform::path_to_utf8(existing));
        // Clears the previous form, so each round proves that its own form alone is enough for the
        // refusal.
        fs::remove_all(mods);
        // The path that ends in a separator has no file name, which marks the case where a_b.rwmod
        // is to be a folder.
        if (existing.has_filename()) {
            // The cast drops the bool of create_directories, because both arms of the conditional
            // have to be void.
            existing.filename() == "a_b" ? (void)fs::create_directories(existing) : write_file(existing, "mod");
        } else {
            fs::create_directories(existing);
        }
        EXPECT_EQ(bridge->download_resource("mod", "a/b", server.url("/a.rwmod")),
                  Json::parse(R"({"ok": false, "error": "已存在：a_b", "installed": true})"));
    }
    fs::remove_all(mods);
    // The same base name with another extension does not count as this mod, so the download goes
    // ahead.
    write_file(mods / "a_b.zip", "not a mod file");
    server.serve("/a.rwmod", testing::zip_bytes({{"mod-info.txt", "title: a/b"}}));
    const Json result = bridge->download_resource("mod", "a/b", server.url("/a.rwmod"));
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["folder"], "a_b");
    EXPECT_EQ(wait_final(result["task_id"]), "completed");
}

TEST_F(BridgeDownloadsTest, ARepeatedRequestJoinsTheRunningTask) {
    // The server sends ten bytes and then stalls, which keeps the task running for as long as the
    // test needs it.
    server.serve("/slow.rwmod", std::string(100000, 'm'), ServeOptions{.stall_after = 10});
    const Json first = bridge->download_resource("mod", "Slow", server.url("/slow.rwmod"));
    // Once the request has arrived, the first task is certainly running when the second call is
    // made.
    while (server.requests().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Json second = bridge->download_resource("mod", "Slow", server.url("/slow.rwmod"));
    // The second call gets the first one's answer, and the server sees no second request.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["task_id"], resource_task_id("mod", "Slow", server.url("/slow.rwmod")));
    EXPECT_EQ(server.requests().size(), 1u);

    // Cancelling an unknown id has no effect on the running task.
    bridge->cancel_download("nobody");
    bridge->cancel_download(first["task_id"]);
    EXPECT_EQ(wait_final(first["task_id"]), "canceled");
    // Exactly two events: the repeated request announced no second start, and a cancellation
    // brings no toast, since the outline would list one.
    EXPECT_EQ(outline(page_events(*window), first["task_id"]),
              (std::vector<std::string>{R"(kel:download:status {"task_id":")" + first["task_id"].get<std::string>() +
                                            R"(","status":"downloading","error":null})",
                                        R"(kel:download:status {"task_id":")" + first["task_id"].get<std::string>() +
                                            R"(","status":"canceled","error":"用户取消"})"}));
    // The temporary folder stays after a cancellation.
    EXPECT_TRUE(fs::exists(game_dir / "_kel_tmp"));
}

TEST_F(BridgeDownloadsTest, ADownloadStaysInTheGameFolderItStartedIn) {
    // The install folder changes in the middle of the command, between the checks
    // against the mods folder and the creation of the temporary folder.
    const fs::path other = dir / "elsewhere" / "rw";
    Json move_game = Json::object();
    move_game["game_install_path"] = platform::path_to_utf8(other);
    // This waits for the text that download_resource logs. If that text changes, the action never
    // runs, and the check of game_install_path below fails, so the test can't pass without the
    // move.
    OnLogRecord mid_command("开始下载mod", [&] { bridge->update_config(move_game); });
    const std::string mod = testing::zip_bytes({{"mod-info.txt", "title: Tank"}});
    server.serve("/tank.rwmod", mod);

    const Json result = bridge->download_resource("mod", "Tank", server.url("/tank.rwmod"));
    ASSERT_EQ(result["ok"], true);
    EXPECT_EQ(wait_final(result["task_id"]), "completed");
    EXPECT_EQ(config->get("game_install_path"), platform::path_to_utf8(other));  // the change itself took effect
    // The finished file and the temporary folder both lie in the folder that was set when the
    // command began.
    EXPECT_EQ(read_file(game_dir / "mods" / "units" / "Tank.rwmod"), mod);
    EXPECT_TRUE(fs::is_directory(game_dir / "_kel_tmp"));
    EXPECT_FALSE(fs::exists(other)) << "the download was split between two game folders";
}

TEST_F(BridgeDownloadsTest, InstallsAModAndRefreshesTheInstalledMarks) {
    write_zip(dir / "served.rwmod", {{"info.txt", "tank"}, {"tank.ini", "[core]"}});
    server.serve("/files/Tank.rwmod", read_file(dir / "served.rwmod"));
    // Asked before the download on purpose: the same call after it has to show the new file, so an
    // answer remembered from here would fail.
    EXPECT_EQ(bridge->list_installed("mod"), Json::array());

    const Json result = bridge->download_resource("mod", "Heavy Tank", server.url("/files/Tank.rwmod"));
    ASSERT_EQ(result["ok"], true);
    const std::string id = result["task_id"];
    EXPECT_EQ(wait_final(id), "completed");

    const std::string folder = result["folder"];
    // The file is named after the title, through the returned folder name, and not after
    // Tank.rwmod in the address. Its bytes are those of the server, still packed.
    EXPECT_EQ(read_file(game_dir / "mods" / "units" / (folder + ".rwmod")), read_file(dir / "served.rwmod"));
    EXPECT_FALSE(fs::exists(game_dir / "_kel_tmp" / (folder + ".tmp")));
    EXPECT_EQ(bridge->list_installed("mod"), Json::array({folder}));

    const auto events = page_events(*window);
    // The order matters: the page hears that the installed mods changed before it hears that the
    // task is completed, so it can ask for the new list by then.
    EXPECT_EQ(outline(events, id),
              (std::vector<std::string>{
                  R"(kel:download:status {"task_id":")" + id + R"(","status":"downloading","error":null})",
                  R"(kel:installed:changed {"kind":"mod","task_id":")" + id + R"("})",
                  R"(kel:toast {"message":"下载完成","kind":"success"})",
                  R"(kel:download:status {"task_id":")" + id + R"(","status":"completed","error":null})"}));
    // Searched from the end, because only the last progress event has to show a speed of 0 and all
    // bytes loaded.
    const auto last_progress = std::find_if(events.rbegin(), events.rend(),
                                            [](const PageEvent& e) { return e.name == "kel:download:progress"; });
    // Stops the test here if there was none, since the lines below read through the iterator.
    ASSERT_NE(last_progress, events.rend());
    EXPECT_EQ(last_progress->detail["speed"], 0.0);
    EXPECT_EQ(last_progress->detail["downloaded"], last_progress->detail["total"]);
}

TEST_F(BridgeDownloadsTest, TheEndOfTheRunStopsDownloadsAtOnceAndKeepsTheirPartialFiles) {
    server.serve("/slow.rwmod", std::string(100000, 'm'), ServeOptions{.stall_after = 10});
    const Json started = bridge->download_resource("mod", "Slow", server.url("/slow.rwmod"));
    // The partial file is the returned folder name with .tmp, inside the temporary folder of the
    // game.
    const fs::path partial = game_dir / "_kel_tmp" / (started["folder"].get<std::string>() + ".tmp");
    // The first bytes are on disk once the partial file exists; the server then stalls.
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(partial); }));

    // The server stalls for good, so a download that missed the stop would never end;
    // the bound only has to leave a loaded machine room.
    constexpr auto STOP_BOUND = std::chrono::seconds(10);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop_background_work(*bridge, STOP_BOUND));
    // Together with the result above, this fails a stop that merely sits out its bound.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, STOP_BOUND);
    EXPECT_TRUE(fs::exists(partial)) << "the partial file stays for a resume";
}

// Every event the page hears carries exactly the members the page API contract gives it.
TEST_F(BridgeDownloadsTest, EventsCarryTheContractsMembers) {
    write_zip(dir / "served.rwmod", {{"info.txt", "tank"}});
    server.serve("/files/Tank.rwmod", read_file(dir / "served.rwmod"));
    server.serve("/page.php", "<html>login first</html>");
    // Two downloads are enough to produce the needed kinds of event: the mod succeeds and changes
    // the installed list, and the web page sent in place of a map brings the blocking notice.
    EXPECT_EQ(wait_final(bridge->download_resource("mod", "Tank", server.url("/files/Tank.rwmod"))["task_id"]),
              "completed");
    EXPECT_EQ(wait_final(bridge->download_resource("map", "Island", server.url("/page.php"))["task_id"]), "failed");

    std::set<std::string> seen;
    for (const auto& event : page_events(*window)) {
        // Both sides are arrays, so an extra member, a missing one and a different order all fail.
        Json members = Json::array();
        for (const auto& [key, value] : event.detail.items()) {
            members.push_back(key);
        }
        EXPECT_EQ(members, testing::contract_event_fields(event.name)) << event.name;
        seen.insert(event.name);
    }
    // All but the game's status, which the game commands' tests hold to the contract.
    EXPECT_EQ(seen.size(), testing::page_contract().at("events").size() - 1);
    EXPECT_FALSE(seen.contains(EVT_GAME_STATUS));
}

// The page names a download from these alone, also after it reloads and has forgotten what it started.
TEST_F(BridgeDownloadsTest, TasksCarryTheirKindAndTitle) {
    write_zip(dir / "tank.rwmod", {{"mod-info.txt", "[mod]"}});
    server.serve("/tank.rwmod", read_file(dir / "tank.rwmod"));
    server.serve("/isle.tmx", "x", ServeOptions{.error_status = 404});
    write_zip(dir / "served.zip", {{"RustedWarfare.exe", "MZ"}});
    server.serve("/primary.zip", read_file(dir / "served.zip"));

    // The three tasks may overlap, so each later check finds its task by id and not by position.
    // One of them is meant to fail: a failed task has to keep its names too.
    const std::string mod = bridge->download_resource("mod", "重装/坦克", server.url("/tank.rwmod"))["task_id"];
    const std::string map = bridge->download_resource("map", "  冰岛 ", server.url("/isle.tmx"))["task_id"];
    bridge->install_game();
    EXPECT_EQ(wait_final(mod), "completed");
    EXPECT_EQ(wait_final(map), "failed");
    EXPECT_EQ(wait_final("game_install"), "completed");

    // The title as the page gave it, not the folder name made from it.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {mod, {"mod", "重装/坦克"}}, {map, {"map", "  冰岛 "}}, {"game_install", {"game", "游戏"}}};
    const Json list = bridge->get_downloads();
    ASSERT_EQ(list.size(), 3u);
    for (const Json& snapshot : list) {
        // at throws for an id that isn't in the table, so an unexpected task fails the test.
        const auto& [kind, title] = expected.at(snapshot["task_id"]);
        EXPECT_EQ(snapshot["kind"], kind) << snapshot.dump();
        EXPECT_EQ(snapshot["title"], title) << snapshot.dump();
    }
    // Counted so that the loop can't pass by finding no events at all: three tasks with two status
    // events each make six.
    int named_events = 0;
    for (const auto& event : page_events(*window)) {
        if (event.name == "kel:download:progress" || event.name == "kel:download:status") {
            const auto& [kind, title] = expected.at(event.detail["task_id"]);
            EXPECT_EQ(event.detail["kind"], kind) << event.name;
            EXPECT_EQ(event.detail["title"], title) << event.name;
            ++named_events;
        }
    }
    EXPECT_GE(named_events, 6);  // at least a start and an end of each
}

TEST_F(BridgeDownloadsTest, ARefusedFormatIsABlockingNoticeAndOtherFailuresAToast) {
    server.serve("/page.php", "<html>login first</html>");
    server.serve("/gone.tmx", "x", ServeOptions{.error_status = 500});

    const Json refused = bridge->download_resource("map", "Island", server.url("/page.php?id=3"));
    const std::string refused_id = refused["task_id"];
    EXPECT_EQ(wait_final(refused_id), "failed");
    const std::string notice = "下载的不是有效的地图文件（服务器返回了网页，可能需要先在网站登录），已拒绝下载";
    // The task's error carries the prefix REJECT:, while the notice shown to the user comes
    // without it.
    const std::string reject = "REJECT:" + notice;
    // The notice takes the place of the toast and is sent before the final status.
    EXPECT_EQ(outline(page_events(*window), refused_id),
              (std::vector<std::string>{
                  R"(kel:download:status {"task_id":")" + refused_id + R"(","status":"downloading","error":null})",
                  R"(kel:blocked {"message":")" + notice + R"("})",
                  R"(kel:download:status {"task_id":")" + refused_id + R"(","status":"failed","error":")" + reject +
                      R"("})"}));
    // The notice has no task_id, so it would otherwise turn up in the outline of the next
    // download.
    window->clear_scripts();

    const Json broken = bridge->download_resource("map", "Gone", server.url("/gone.tmx"));
    const std::string broken_id = broken["task_id"];
    EXPECT_EQ(wait_final(broken_id), "failed");
    // Here the toast has a prefix, 下载失败：, and the task's error is the bare reason.
    EXPECT_EQ(outline(page_events(*window), broken_id),
              (std::vector<std::string>{
                  R"(kel:download:status {"task_id":")" + broken_id + R"(","status":"downloading","error":null})",
                  R"(kel:toast {"message":"下载失败：服务器返回错误状态 HTTP 500","kind":"error"})",
                  R"(kel:download:status {"task_id":")" + broken_id +
                      R"(","status":"failed","error":"服务器返回错误状态 HTTP 500"})"}));
}

TEST_F(BridgeDownloadsTest, InstallsTheGameFromTheBackupWhenThePrimaryFails) {
    // An empty limit is valid and must not stop the installation.
    config->set("download_speed_limit_kbps", "");
    server.serve("/primary.zip", "x", ServeOptions{.error_status = 503});
    // The archive has entries for folders as well as a file; mods/units/ is empty and exists after
    // unpacking only if folder entries are honoured.
    write_zip(dir / "served.zip",
              {{"RustedWarfare/"}, {"RustedWarfare/RustedWarfare.exe", "MZ", 0100755}, {"RustedWarfare/mods/units/"}});
    server.serve("/backup.zip", read_file(dir / "served.zip"));

    EXPECT_EQ(bridge->install_game(), "game_install");
    EXPECT_EQ(wait_final("game_install"), "completed");
    EXPECT_EQ(read_file(game_dir / "RustedWarfare" / "RustedWarfare.exe"), "MZ");
    EXPECT_TRUE(fs::is_directory(game_dir / "RustedWarfare" / "mods" / "units"));
    // The archive stays after unpacking. It lies beside the install folder, in games/_kel_tmp, and
    // not inside rw.
    EXPECT_EQ(read_file(dir / "games" / "_kel_tmp" / "kel.zip"), read_file(dir / "served.zip"));

    // The second downloading event belongs to the attempt at the backup address. The failure of
    // the primary is not announced, because the task as a whole still succeeds.
    EXPECT_EQ(outline(page_events(*window), "game_install"),
              (std::vector<std::string>{
                  R"(kel:download:status {"task_id":"game_install","status":"downloading","error":null})",
                  R"(kel:download:status {"task_id":"game_install","status":"downloading","error":null})",
                  R"(kel:download:status {"task_id":"game_install","status":"extracting","error":null})",
                  R"(kel:toast {"message":"下载完成","kind":"success"})",
                  R"(kel:download:status {"task_id":"game_install","status":"completed","error":null})"}));
    const Json list = bridge->get_downloads();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["status"], "completed");
    EXPECT_EQ(list[0]["progress"], 1.0);
}

// kel.zip stays after unpacking; a later install must not take it for the new
// release: neither a tail of a larger file from a new address appended to it, nor
// a server's 416 for a smaller new release at the same address.
TEST_F(BridgeDownloadsTest, ANewReleaseReplacesTheKeptArchive) {
    // One way in which a kept archive and a new release can meet. larger says how the new archive
    // compares in size with the old one, and the test checks that this holds.
    struct Case {
        std::string what;
        std::string new_path;
        bool larger;
        ServeOptions new_options;
    };
    // In the first case the new file is longer than the kept one, so a range request could be
    // answered with its tail. In the second the server ignores If-Range, and the range starts
    // beyond the end of the smaller file, which gives 416.
    const std::vector<Case> cases = {
        {"new address, larger file", "/new.zip", true, {.etag = "\"v2\""}},
        {"same address, new tag, smaller, 416 to the range",
         "/primary.zip",
         false,
         {.etag = "\"v2\"", .honour_if_range = false}},
    };
    const fs::path kept = dir / "games" / "_kel_tmp" / "kel.zip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->clear_scripts();
        // The previous round leaves its new archive here; the first install of this round has to
        // start from nothing.
        fs::remove(kept);
        config->set("game_download_primary", server.url("/primary.zip"));
        write_zip(dir / "old.zip",
                  {{"RustedWarfare.exe", "MZ old"}, {"old.dat", std::string(20000, 'o'), std::nullopt, false}});
        server.serve("/primary.zip", read_file(dir / "old.zip"), ServeOptions{.etag = "\"v1\""});
        bridge->install_game();
        ASSERT_EQ(wait_final("game_install"), "completed");
        // The first install has already reported completed under the same id, and wait_final would
        // return that at once for the second.
        window->clear_scripts();

        const std::string filler(c.larger ? 40000 : 100, 'n');
        write_zip(dir / "new.zip", {{"RustedWarfare.exe", "MZ new"}, {"new.dat", filler, std::nullopt, false}});
        // Guards the premise of the case: with the sizes the wrong way round, the situation it
        // describes would not arise.
        ASSERT_EQ(fs::file_size(dir / "new.zip") > fs::file_size(dir / "old.zip"), c.larger);
        server.serve(c.new_path, read_file(dir / "new.zip"), c.new_options);
        config->set("game_download_primary", server.url(c.new_path));
        bridge->install_game();
        EXPECT_EQ(wait_final("game_install"), "completed");
        // Byte equality shows both that nothing was appended to the old archive and that the old
        // one was not kept.
        EXPECT_EQ(read_file(kept), read_file(dir / "new.zip"));
        EXPECT_EQ(read_file(game_dir / "RustedWarfare.exe"), "MZ new");
        EXPECT_EQ(read_file(game_dir / "new.dat"), filler);
    }
}

TEST_F(BridgeDownloadsTest, AnUnreadableSpeedLimitFailsTheCommandAndSubmitsNothing) {
    config->set("download_speed_limit_kbps", "fast");
    // The limit is read before the task is submitted, so the exception leaves no half-started
    // entry in the list.
    EXPECT_THROW(bridge->install_game(), std::invalid_argument);
    EXPECT_EQ(bridge->get_downloads(), Json::array());
}

TEST_F(BridgeDownloadsTest, WithoutAWindowNothingReachesThePage) {
    // A second bridge on the same settings that never gets a window. The fixture's window belongs
    // to the other bridge and must stay untouched.
    Bridge headless(config, dir.path());
    write_zip(dir / "served.zip", {{"RustedWarfare.exe", "MZ"}});
    server.serve("/primary.zip", read_file(dir / "served.zip"));
    headless.install_game();
    // wait_final reads the window's scripts and would see nothing here, so the status comes from
    // the task list. This relies on install_game having listed the task before it returns.
    while (headless.get_downloads()[0]["status"] != "completed" && headless.get_downloads()[0]["status"] != "failed") {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(headless.get_downloads()[0]["status"], "completed");
    EXPECT_TRUE(window->scripts().empty());
}

TEST_F(BridgeDownloadsTest, AWindowThatFailsDoesNotDisturbTheDownload) {
    // Set before the start, so the window already fails at the first event of the task.
    window->set_failing(true);
    server.serve("/primary.zip", "not a zip at all");
    bridge->install_game();
    // The page events can't be relied on here, so the loop asks for the status itself until it is
    // none of the three unfinished ones.
    while (bridge->get_downloads()[0]["status"] == "pending" || bridge->get_downloads()[0]["status"] == "downloading" ||
           bridge->get_downloads()[0]["status"] == "extracting") {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The task ends with the download's own error: the window's failure neither replaces it nor
    // stops the task earlier.
    EXPECT_EQ(bridge->get_downloads()[0]["error"], "下载的文件不是有效 zip");
}

}  // namespace
}  // namespace tolvane
