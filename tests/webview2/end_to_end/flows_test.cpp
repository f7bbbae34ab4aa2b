// What the page does with the packaged program, through its calls, as the Linux
// end-to-end test does through the page: settings, the game installed from a
// loopback server, mods and maps from the fake site, the game started and ended.
#include <gtest/gtest.h>

#include <algorithm>

#include "end_to_end/packaged_launcher.h"
#include "platform/platform.h"
#include "support/fake_site.h"
#include "support/stand_in_game.h"
#include "support/system_code_page_win32.h"
#include "support/wait_until.h"
#include "support/zip_builder.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// The detail of a page event ("kel:...") that the back end dispatched through a script.
std::optional<Json> page_event(const Json& event, const std::string& name) {
    const std::string script = event.value("script", "");
    const std::string opening = "new CustomEvent('" + name + "', {detail:";
    const size_t start = script.find(opening);
    const size_t end = script.rfind("}));");
    if (event.value("event", "") != "execute_script" || start == std::string::npos || end == std::string::npos) {
        return std::nullopt;
    }
    const Json detail =
        Json::parse(script.substr(start + opening.size(), end - start - opening.size()), nullptr, false);
    return detail.is_discarded() ? std::nullopt : std::optional<Json>(detail);
}

bool is_game_status(const Json& event) {
    return page_event(event, "kel:game:status").has_value();
}

// The progress and status details of download `task`, in the order the page got them.
struct TaskEvents {
    std::vector<Json> progress, statuses;
};

TaskEvents task_events(const StandInDriver& engine, const std::string& task, size_t from) {
    TaskEvents seen;
    const auto events = engine.events();
    for (size_t index = from; index < events.size(); ++index) {
        if (auto progress = page_event(events[index], "kel:download:progress");
            progress && (*progress)["task_id"] == task) {
            seen.progress.push_back(*progress);
        } else if (auto status = page_event(events[index], "kel:download:status");
                   status && (*status)["task_id"] == task) {
            status->emplace("after_progress", seen.progress.size());
            seen.statuses.push_back(*status);
        }
    }
    return seen;
}

// Waits for the download to end; it must end completed, after its progress, which only grows.
void expect_completed(const StandInDriver& engine, const std::string& task, size_t from) {
    ASSERT_TRUE(wait_until(
        [&] {
            const auto statuses = task_events(engine, task, from).statuses;
            return !statuses.empty() &&
                   (statuses.back()["status"] == "completed" || statuses.back()["status"] == "failed");
        },
        ENGINE_WAIT));
    const TaskEvents seen = task_events(engine, task, from);
    ASSERT_EQ(seen.statuses.back()["status"], "completed") << seen.statuses.back();
    ASSERT_FALSE(seen.progress.empty());
    EXPECT_EQ(seen.statuses.back()["after_progress"], seen.progress.size()) << "progress after the end";
    for (size_t index = 1; index < seen.progress.size(); ++index) {
        EXPECT_GE(seen.progress[index]["downloaded"], seen.progress[index - 1]["downloaded"]);
    }
    EXPECT_EQ(seen.progress.back()["downloaded"], seen.progress.back()["total"]);
}

class PackagedFlows : public ::testing::Test {
protected:
    void SetUp() override {
        if (package_folder().empty()) {
            GTEST_SKIP() << "no unzipped package in TOLVANE_WINDOWS_PACKAGE";
        }
        _site.start();
    }

    Json config() const {
        return {{"game_install_path", platform::path_to_utf8(_games / std::filesystem::path(u8"游戏"))},
                {"resource_site_url", _site.root()},
                {"game_download_primary", _site.root() + "/files/RustedWarfare.zip"},
                {"game_download_backup", ""},
                {"close_behavior", "exit"}};
    }

    FakeSite _site;
    TempDir _games;
    TasklistOnPath _tasklist;
};

TEST_F(PackagedFlows, SavesSettingsInstallsTheGameModsAndMapsAndRunsTheGame) {
    PackagedLauncher launcher(config());
    StandInDriver& engine = launcher.engine();

    ASSERT_EQ(launcher.call("update_config", {{{"download_speed_limit_kbps", 2048}}})["ok"], true);
    EXPECT_EQ(Json::parse(launcher.config_text())["download_speed_limit_kbps"], 2048);
    const std::string saved = launcher.config_text();
    EXPECT_NE(saved.find("\r\n"), std::string::npos);
    EXPECT_EQ(saved.find('\n'), saved.find("\r\n") + 1) << "a bare line feed in config.json";

    // The game, from the loopback server.
    EXPECT_EQ(launcher.call("get_game_status")["value"]["exists"], false);
    size_t from = engine.event_count();
    const Json install = launcher.call("install_game");
    ASSERT_EQ(install["ok"], true) << install;
    expect_completed(engine, install["value"], from);
    const Json status = launcher.call("get_game_status")["value"];
    ASSERT_EQ(status["exists"], true) << status;

    // One mod and one map from the fake site, marked installed afterwards.
    for (const std::string kind : {"mod", "map"}) {
        SCOPED_TRACE(kind);
        const Json found = launcher.call("search_" + kind + "s", {"", 1})["value"];
        ASSERT_TRUE(found["error"].is_null()) << found;
        ASSERT_FALSE(found["items"].empty());
        const Json item = found["items"][0];
        EXPECT_EQ(item["installed"], false);
        from = engine.event_count();
        const Json download = launcher.call("download_resource", {kind, item["title"], item["downurl"]})["value"];
        ASSERT_EQ(download["ok"], true) << download;
        expect_completed(engine, download["task_id"], from);
        const Json installed = launcher.call("list_installed", {kind})["value"];
        EXPECT_NE(std::find(installed.begin(), installed.end(), item["folder"]), installed.end()) << installed;
        EXPECT_EQ(launcher.call("search_" + kind + "s", {"", 1})["value"]["items"][0]["installed"], true);
    }

    // The game: a stand-in in the installed program's place, started, seen running, ended.
    const auto exe = platform::path_from_utf8(status["path"].get<std::string>());
    std::filesystem::remove(exe);
    install_stand_in_game(exe);
    const Json launched = launcher.call("launch_game", {"-e2e"})["value"];
    ASSERT_EQ(launched["ok"], true) << launched;
    const GameRecord game = read_game_record(exe.parent_path());
    EXPECT_EQ(game.arguments, std::vector<std::string>{"-e2e"});
    EXPECT_TRUE(wait_until([&] { return launcher.call("game_running")["value"]["running"] == true; }, ENGINE_WAIT));
    // Wine's taskkill now and then misses a process that started a moment ago (it finds
    // processes by their image name, which it reads from each process): the next press ends it.
    const size_t before_kill = engine.event_count();
    EXPECT_TRUE(wait_until([&] { return launcher.call("kill_game")["value"]["killed"] == true; }, ENGINE_WAIT));
    EXPECT_TRUE(wait_until([&] { return !process_running(game.pid); }, ENGINE_WAIT));
    EXPECT_EQ(launcher.call("game_running")["value"]["running"], false);

    EXPECT_TRUE(engine.wait_for(is_game_status, ENGINE_WAIT, before_kill)) << "the game's end was not told";

    // Started again and quit by the player: the page hears of the end without asking.
    std::filesystem::remove(exe.parent_path() / "record");
    ASSERT_EQ(launcher.call("launch_game", {""})["value"]["ok"], true);
    const GameRecord again = read_game_record(exe.parent_path());
    const size_t before_end = engine.event_count();
    terminate_process(again.pid);
    const auto ended = engine.wait_for(is_game_status, ENGINE_WAIT, before_end);
    ASSERT_TRUE(ended) << "no game status event";
    EXPECT_EQ(page_event(*ended, "kel:game:status"), Json({{"running", false}}));
}

TEST_F(PackagedFlows, AGameRunningBeforeTheLauncherStartsIsFollowedToItsEnd) {
    const auto folder = _games / "running";
    install_stand_in_game(folder / "RustedWarfare.exe");
    // Started as the launcher would, in its own folder, and then left to itself.
    platform::spawn_detached(folder / "RustedWarfare.exe", "", folder);
    const GameRecord game = read_game_record(folder);

    PackagedLauncher launcher(config());
    StandInDriver& engine = launcher.engine();
    // The page's one check at start-up.
    ASSERT_TRUE(wait_until([&] { return launcher.call("game_running")["value"]["running"] == true; }, ENGINE_WAIT));
    const size_t before_end = engine.event_count();
    terminate_process(game.pid);
    const auto ended = engine.wait_for(is_game_status, ENGINE_WAIT, before_end);
    ASSERT_TRUE(ended) << "no game status event";
    EXPECT_EQ(page_event(*ended, "kel:game:status"), Json({{"running", false}}));
}

// The item of the fake site's search answer with this catalogue slug.
Json site_item(PackagedLauncher& launcher, const std::string& kind, const SiteItem& wanted) {
    const Json found = launcher.call("search_" + kind + "s", {"", 1})["value"];
    for (const Json& item : found["items"]) {
        if (item["title"] == wanted.title) {
            return item;
        }
    }
    ADD_FAILURE() << "no item " << wanted.title << " in " << found;
    return Json::object();
}

const SiteItem& catalogue_item(const std::vector<SiteItem>& items, const std::string& slug) {
    return *std::find_if(items.begin(), items.end(), [&](const SiteItem& item) { return item.slug == slug; });
}

// As players pass them around: a mod folder zipped on a Chinese Windows (its names
// in code page 936, read in the system's OEM code page, set to 936 here as on such
// a system) and a map zipped with its preview. Each is removed whole: Wine's shell
// refuses the recycle bin, so there the removal is refused and leaves all in place.
TEST_F(PackagedFlows, InstallsAZippedModFolderAndAMapWithItsPreviewAndRemovesEachWhole) {
    const SystemOemCodePage chinese(L"936");
    PackagedLauncher launcher(config());
    StandInDriver& engine = launcher.engine();
    const auto game = _games / std::filesystem::path(u8"游戏");

    const Json mod = site_item(launcher, "mod", catalogue_item(FakeSite::mods(), FakeSite::MOD_FOLDER));
    size_t from = engine.event_count();
    const Json mod_download = launcher.call("download_resource", {"mod", mod["title"], mod["downurl"]})["value"];
    ASSERT_EQ(mod_download["ok"], true) << mod_download;
    expect_completed(engine, mod_download["task_id"], from);
    const auto folder = game / "mods" / "units" / platform::path_from_utf8(mod["folder"].get<std::string>());
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "mod-info.txt"));
    EXPECT_EQ(read_file(folder / std::filesystem::path(u8"单位") / std::filesystem::path(u8"坦克.ini")),
              "[core]\nname: tank\n");
    EXPECT_EQ(launcher.call("list_installed", {"mod"})["value"], Json::array({mod["folder"]}));

    const Json map = site_item(launcher, "map", catalogue_item(FakeSite::maps(), FakeSite::MAP_WITH_PREVIEW));
    from = engine.event_count();
    const Json map_download = launcher.call("download_resource", {"map", map["title"], map["downurl"]})["value"];
    ASSERT_EQ(map_download["ok"], true) << map_download;
    expect_completed(engine, map_download["task_id"], from);
    const std::string name = map["folder"];
    const auto maps = game / "mods" / "maps";
    const std::vector<std::filesystem::path> map_files = {maps / platform::path_from_utf8(name + ".tmx"),
                                                          maps / platform::path_from_utf8(name + "_map.png")};
    for (const auto& file : map_files) {
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << platform::path_to_utf8(file);
    }
    EXPECT_EQ(launcher.call("list_installed", {"map"})["value"], Json::array({name}));

    for (const auto& [kind, entry, files] : {std::tuple{"mod", mod["folder"].get<std::string>(), std::vector{folder}},
                                             std::tuple{"map", name, map_files}}) {
        SCOPED_TRACE(kind);
        const Json removed = launcher.call("remove_resource", {kind, entry})["value"];
        for (const auto& file : files) {
            EXPECT_EQ(std::filesystem::exists(file), removed["ok"] != true) << removed;
        }
        if (removed["ok"] != true) {
            EXPECT_NE(removed["error"].get<std::string>().find("没有删除"), std::string::npos) << removed;
        }
    }
}

// A new upload on the post of an installed mod, as the installed view meets it: the
// check finds it, the update puts the new file in place, and the check then finds the
// mod current. Where the system trash refuses the old version (Wine has none), the
// update is cancelled instead and the old file stays, as a removal keeps it.
TEST_F(PackagedFlows, FindsANewUploadOfAnInstalledModAndUpdatesIt) {
    PackagedLauncher launcher(config());
    StandInDriver& engine = launcher.engine();
    const SiteItem& listed = catalogue_item(FakeSite::mods(), "mod-05");
    const Json mod = site_item(launcher, "mod", listed);
    size_t from = engine.event_count();
    const Json download = launcher.call("download_resource", {"mod", mod["title"], mod["downurl"]})["value"];
    ASSERT_EQ(download["ok"], true) << download;
    expect_completed(engine, download["task_id"], from);
    const std::string name = mod["folder"];
    const auto file =
        _games / std::filesystem::path(u8"游戏") / "mods" / "units" / platform::path_from_utf8(name + ".rwmod");
    EXPECT_EQ(read_file(file), FakeSite::mod_file(listed));
    const auto verdict = [&] {
        const Json checked = launcher.call("check_resource_updates", {"mod"})["value"];
        return checked["results"].value(name, Json::object()).value("update", checked.dump());
    };
    EXPECT_EQ(verdict(), "current");

    ASSERT_EQ(_site.publish_new_upload(listed.slug), 2);
    EXPECT_EQ(verdict(), "available");
    from = engine.event_count();
    const Json update = launcher.call("update_resource", {"mod", name})["value"];
    ASSERT_EQ(update["ok"], true) << update;
    Json ended;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto statuses = task_events(engine, update["task_id"], from).statuses;
            if (!statuses.empty() &&
                (statuses.back()["status"] == "completed" || statuses.back()["status"] == "failed")) {
                ended = statuses.back();
            }
            return !ended.is_null();
        },
        ENGINE_WAIT));
    if (ended["status"] == "completed") {
        EXPECT_EQ(read_file(file), FakeSite::mod_file(listed, 2));
        EXPECT_EQ(verdict(), "current");
    } else {
        EXPECT_NE(ended.value("error", "").find("无法把旧版本移到回收站，更新已取消"), std::string::npos) << ended;
        EXPECT_EQ(read_file(file), FakeSite::mod_file(listed));
        EXPECT_EQ(verdict(), "available");
    }
    EXPECT_EQ(launcher.call("list_installed", {"mod"})["value"], Json::array({name}));
}

// The shell's file dialog is Wine's own here: the test finds it by its title, types
// the picture's path into its file-name box and presses its Open button, as a user would.
HWND file_name_box(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t name[32] = {};
            GetClassNameW(child, name, 32);
            if (_wcsicmp(name, L"Edit") != 0 || !IsWindowVisible(child)) {
                return TRUE;
            }
            *reinterpret_cast<HWND*>(out) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND wait_for_file_dialog() {
    HWND dialog = nullptr;
    wait_until([&] { return (dialog = FindWindowW(nullptr, L"选择文件")) != nullptr && file_name_box(dialog); },
               ENGINE_WAIT);
    return dialog;
}

// A 1 x 1 PNG.
constexpr unsigned char PICTURE[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST_F(PackagedFlows, SetsABackgroundImageThroughTheSystemFileDialog) {
    PackagedLauncher launcher(config());
    TempDir pictures;
    const auto picture = pictures / std::filesystem::path(u8"背景 图.png");
    const std::string bytes(reinterpret_cast<const char*>(PICTURE), sizeof PICTURE);
    write_file(picture, bytes);

    // Cancelled: nothing changes.
    std::uint64_t id = launcher.post_call("pick_background_image");
    HWND dialog = wait_for_file_dialog();
    ASSERT_TRUE(dialog) << "no file dialog";
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    const Json cancelled = launcher.reply(id)["value"];
    EXPECT_EQ(cancelled["canceled"], true) << cancelled;
    EXPECT_FALSE(std::filesystem::exists(launcher.folder() / "backgrounds"));

    id = launcher.post_call("pick_background_image");
    dialog = wait_for_file_dialog();
    ASSERT_TRUE(dialog) << "no file dialog";
    SendMessageW(file_name_box(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(picture.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    const Json chosen = launcher.reply(id)["value"];
    ASSERT_EQ(chosen["ok"], true) << chosen;
    const auto copy = platform::path_from_utf8(chosen["path"].get<std::string>());
    EXPECT_EQ(copy.parent_path(), launcher.folder() / "backgrounds");
    EXPECT_EQ(read_file(copy), bytes);
    EXPECT_EQ(chosen["data_uri"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
}

// Files dropped onto the window reach the back end from the engine, never as paths
// from the page: the shell's drop script posts them as its message's objects.
TEST_F(PackagedFlows, InstallsAModDroppedOntoTheWindowAndRefusesOtherFiles) {
    PackagedLauncher launcher(config());
    TempDir desktop;
    const auto mod = desktop / std::filesystem::path(u8"坦克.rwmod");
    const std::string bytes = zip_bytes({{"mod-info.txt", "[mod]\ntitle: tank\n"}});
    write_file(mod, bytes);
    write_file(desktop / "notes.txt", "text");

    launcher.drop_files({mod, desktop / "notes.txt"});
    const Json dropped = launcher.call("install_dropped_files", {"mod"})["value"];
    ASSERT_EQ(dropped["ok"], true) << dropped;
    ASSERT_EQ(dropped["files"].size(), 2u) << dropped;
    EXPECT_EQ(dropped["files"][0]["ok"], true) << dropped;
    EXPECT_EQ(dropped["files"][0]["folder"], "坦克");
    EXPECT_EQ(dropped["files"][1]["error"], "不支持的文件：notes.txt（只能安装 .rwmod、.tmx 或 .zip 文件）");
    const auto game = _games / std::filesystem::path(u8"游戏");
    EXPECT_EQ(read_file(game / "mods" / "units" / std::filesystem::path(u8"坦克.rwmod")), bytes);
    EXPECT_EQ(read_file(mod), bytes);
    EXPECT_EQ(launcher.call("list_installed", {"mod"})["value"], Json::array({"坦克"}));

    // Each drop is installed once.
    const Json again = launcher.call("install_dropped_files", {"mod"})["value"];
    EXPECT_EQ(again, Json({{"ok", false}, {"error", "没有拖入的文件"}}));
}

// The texts of the dialog's combo boxes' current items: the file-type box among them.
std::vector<std::wstring> combo_box_texts(HWND dialog) {
    std::vector<std::wstring> texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t name[32] = {};
            GetClassNameW(child, name, 32);
            if (_wcsicmp(name, L"ComboBox") == 0) {
                const LRESULT current = SendMessageW(child, CB_GETCURSEL, 0, 0);
                const LRESULT length = current == CB_ERR ? CB_ERR : SendMessageW(child, CB_GETLBTEXTLEN, current, 0);
                if (length != CB_ERR) {
                    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
                    SendMessageW(child, CB_GETLBTEXT, current, reinterpret_cast<LPARAM>(text.data()));
                    text.resize(static_cast<size_t>(length));
                    reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(text);
                }
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// The installed view's install from disk: the user's file is finalised like a
// download of it, and refused as a download would be.
TEST_F(PackagedFlows, InstallsAModFromDiskThroughTheSystemFileDialog) {
    PackagedLauncher launcher(config());
    StandInDriver& engine = launcher.engine();
    TempDir chat;
    const auto mod = chat / std::filesystem::path(u8"钢铁 坦克.rwmod");
    const std::string archive = zip_bytes({{"mod-info.txt", "[mod]\ntitle: tank\n"}});
    write_file(mod, archive);
    const auto broken = chat / "Broken.rwmod";
    write_file(broken, "not an archive");
    const auto mods = _games / std::filesystem::path(u8"游戏") / "mods" / "units";

    const size_t from = engine.event_count();
    std::uint64_t id = launcher.post_call("install_local_resource", {"mod"});
    HWND dialog = wait_for_file_dialog();
    ASSERT_TRUE(dialog) << "no file dialog";
    const auto types = combo_box_texts(dialog);
    EXPECT_TRUE(std::any_of(types.begin(), types.end(), [](const std::wstring& text) {
        return text.find(L"模组 (*.rwmod, *.zip)") == 0;
    })) << "the file types the dialog offers";
    SendMessageW(file_name_box(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(mod.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    const Json installed = launcher.reply(id)["value"];
    ASSERT_EQ(installed["ok"], true) << installed;
    EXPECT_EQ(installed["folder"], "钢铁 坦克");
    EXPECT_EQ(read_file(mods / std::filesystem::path(u8"钢铁 坦克.rwmod")), archive);
    EXPECT_EQ(read_file(mod), archive) << "the user's own file stays where it was";
    EXPECT_TRUE(engine.wait_for(
        [](const Json& event) { return page_event(event, "kel:installed:changed").has_value(); }, ENGINE_WAIT, from));
    const Json details = launcher.call("list_installed_details", {"mod"})["value"];
    ASSERT_EQ(details.size(), 1u) << details;
    EXPECT_EQ(details[0]["origin"], "file");

    id = launcher.post_call("install_local_resource", {"mod"});
    dialog = wait_for_file_dialog();
    ASSERT_TRUE(dialog) << "no file dialog";
    SendMessageW(file_name_box(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(broken.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    const Json refused = launcher.reply(id)["value"];
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused.value("error", ""), "下载的文件已损坏或不是模组文件，已拒绝下载");
    EXPECT_FALSE(std::filesystem::exists(mods / "Broken.rwmod"));
    EXPECT_TRUE(std::filesystem::exists(broken));
}

}  // namespace
}  // namespace tolvane::testing
