// The installed view's commands: what each install records, updates that replace
// a resource without it ever going missing, and mods and maps from a file on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "backend/bridge/bridge.h"
#include "backend/config/config.h"
#include "backend/installed/dropped_files.h"
#include "backend/installed/resource_records.h"
#include "platform/platform.h"
#include "support/fake_desktop.h"
#include "support/fake_site.h"
#include "support/fake_window.h"
#include "support/file_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/zip_builder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeSite;
using testing::FakeWindow;
using testing::FileServer;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ServeOptions;
using testing::TempDir;
using testing::write_file;

// Each test gets its own temp folder, with the bridge working on a game folder inside it and
// talking to a fake site, a file server and a fake window. Members are built in the order they are
// declared and destroyed in reverse, so keep temp ahead of the paths and the config made from it,
// and bridge last: it then goes first, while all it was given still exists.
class BridgeResourcesTest : public ::testing::Test {
protected:
    BridgeResourcesTest() {
        site.start();
        // Both settings are in place before the first Bridge is built, so it never sees the config
        // without a game folder or a site.
        config->set("game_install_path", platform::path_to_utf8(game_dir));
        config->set("resource_site_url", site.root());
        start_bridge();
    }

    // Called again in the middle of a test, this stands for a restart: a new Bridge over the same
    // config object, data folder and window. What it still knows about installs then has to come
    // from what was saved. The new bridge is built before the assignment destroys the old one.
    void start_bridge() {
        bridge = std::make_unique<Bridge>(config, temp.path());
        attach_window(*bridge, window);
    }

    // The task's final status, as the download list shows it.
    std::string final_status(const std::string& task_id) {
        std::string status;
        // The wait's own result is not used. After 30 seconds without an end state, the last
        // status seen is returned, or an empty string if the task was never listed, so the
        // caller's comparison fails and prints that value.
        testing::wait_until(
            [&] {
                for (const Json& task : bridge->get_downloads()) {
                    if (task["task_id"] == task_id) {
                        status = task["status"];
                    }
                }
                return status == "completed" || status == "failed" || status == "canceled";
            },
            std::chrono::seconds(30));
        return status;
    }

    // Finds one entry of the detailed list by its name. A name that is not listed gives a null
    // Json, which is why the first test asserts is_object() before it reads the fields.
    Json detail_of(const std::string& kind, const std::string& name) {
        for (const Json& detail : bridge->list_installed_details(kind)) {
            if (detail["name"] == name) {
                return detail;
            }
        }
        return nullptr;
    }

    // Starts a mod download and waits for it to end. The bridge gets nothing but the kind, the
    // title and the address, so whatever else a record holds is gathered by the bridge itself.
    std::string download(const std::string& title, const std::string& url) {
        const Json started = bridge->download_resource("mod", title, url);
        EXPECT_EQ(started["ok"], true) << started.dump();
        return final_status(started["task_id"]);
    }

    FakeSite site;
    FileServer server;
    TempDir temp;
    fs::path game_dir = temp / "game";
    fs::path mods = game_dir / "mods" / "units";
    std::shared_ptr<Config> config = std::make_shared<Config>(temp / "config.json");
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeResourcesTest, ASiteInstallIsRecordedAndKeptAcrossRestarts) {
    const Json found = bridge->search_mods("");
    ASSERT_FALSE(found["items"].empty()) << found.dump();
    const Json item = found["items"][0];
    // The img and bbsurl compared below are not passed on here; the bridge has to link the
    // download to the site's item on its own.
    ASSERT_EQ(download(item["title"], item["downurl"]), "completed");
    // Written past the bridge, so no record is made for it; the list still has to show it, with
    // the origin "manual".
    write_file(mods / "Hand Made.rwmod", "by hand");

    // The restart sits at the end of the body: pass 0 checks the bridge that did the install, pass
    // 1 a fresh one, and the checks after the loop run on a third.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first run" : "after a restart");
        const Json detail = detail_of("mod", item["folder"]);
        ASSERT_TRUE(detail.is_object()) << bridge->list_installed_details("mod").dump();
        EXPECT_EQ(detail["origin"], "site");
        EXPECT_EQ(detail["title"], item["title"]);
        EXPECT_EQ(detail["img"], item["img"]);
        EXPECT_EQ(detail["bbsurl"], item["bbsurl"]);
        // items[0] is taken to be mods()[0] of the fake site, so the two must keep the same order.
        EXPECT_EQ(detail["size"], static_cast<long long>(FakeSite::mod_file(FakeSite::mods()[0]).size()));
        // The regex has to match the whole string, and a dot takes any character. This tests the
        // shape only: 20 characters, whole seconds, a closing Z.
        EXPECT_THAT(detail["installed_at"].get<std::string>(), ::testing::MatchesRegex("....-..-..T..:..:..Z"));
        EXPECT_EQ(detail_of("mod", "Hand Made")["origin"], "manual");
        start_bridge();
    }
    const Json names = bridge->list_installed("mod");
    const Json details = bridge->list_installed_details("mod");
    // Both lists must give the same names in the same order. The sizes are asserted first so that
    // details[i] stays in range.
    ASSERT_EQ(details.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(details[i]["name"], names[i]);
    }
    const Json stored = Json::parse(read_file(temp / RESOURCES_FILE));
    // On disk the records are nested by kind, then by the installed name.
    EXPECT_EQ(stored["mod"][item["folder"].get<std::string>()]["downurl"], item["downurl"]);
    // A SHA-256 digest has 32 bytes, written as 64 hex digits.
    EXPECT_EQ(stored["mod"][item["folder"].get<std::string>()]["sha256"].get<std::string>().size(), 64u);
}

// A small mod archive whose one file says which version it is.
std::string mod_archive(const std::string& version) {
    return testing::zip_bytes({{"mod-info.txt", version}});
}

// One mod goes through its whole life here: installed, found current, found outdated, an update
// that cannot be fetched, one that succeeds, and one that the trash blocks. Each step starts from
// the state the last one left, so their order matters.
TEST_F(BridgeResourcesTest, AnUpdateReplacesTheResourceAndAFailedOneLeavesIt) {
    const std::string old_tank = mod_archive("old tank");
    const std::string new_tank = mod_archive("new tank!");
    // The title "Tank" gives both the file name Tank.rwmod and the record's key. The inner quotes
    // are part of an HTTP ETag, and the record keeps them.
    server.serve("/tank.rwmod", old_tank, ServeOptions{.etag = "\"v1\""});
    ASSERT_EQ(download("Tank", server.url("/tank.rwmod")), "completed");
    const Json stored = Json::parse(read_file(temp / RESOURCES_FILE));
    EXPECT_EQ(stored["mod"]["Tank"]["etag"], "\"v1\"");
    EXPECT_EQ(stored["mod"]["Tank"]["length"], old_tank.size());

    // The server still offers the etag "v1" that was recorded, so there is nothing newer.
    Json checked = bridge->check_resource_updates("mod");
    EXPECT_EQ(checked["results"]["Tank"]["update"], "current") << checked.dump();

    // The same address now answers with other bytes and another etag, as when an author uploads a
    // new version.
    server.serve("/tank.rwmod", new_tank, ServeOptions{.etag = "\"v2\""});
    checked = bridge->check_resource_updates("mod");
    EXPECT_EQ(checked["results"]["Tank"]["update"], "available") << checked.dump();
    // The check's outcome is also kept for the list, which shows it without another call to
    // check_resource_updates.
    EXPECT_EQ(detail_of("mod", "Tank")["update"], "available");

    // The new file cannot be fetched: the installed one stays as it was.
    server.serve("/tank.rwmod", "", ServeOptions{.error_status = 503});
    // "ok" only says that the task was started. The 503 comes later and shows up as the task's
    // final status, not in this answer.
    Json started = bridge->update_resource("mod", "Tank");
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(final_status(started["task_id"]), "failed");
    EXPECT_EQ(read_file(mods / "Tank.rwmod"), old_tank);

    // Refusals that need no download come back at once as an error: a name with no record has no
    // address to update from, and a kind the bridge does not know is refused even though a "Tank"
    // exists as a mod.
    EXPECT_THAT(bridge->update_resource("mod", "Ghost")["error"].get<std::string>(), HasSubstr("不是从网站安装的"));
    EXPECT_EQ(bridge->update_resource("skin", "Tank")["error"], "未知资源类型");
    EXPECT_EQ(bridge->check_resource_updates("skin")["error"], "未知资源类型");

#ifdef _WIN32
    // GTEST_SKIP leaves the test body at this point, so on Windows the checks above still run,
    // while the steps that fill the trash do not.
    GTEST_SKIP() << "the system trash of the test machine is not the test's own";
#endif
    server.serve("/tank.rwmod", new_tank, ServeOptions{.etag = "\"v2\""});
    started = bridge->update_resource("mod", "Tank");
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(final_status(started["task_id"]), "completed");
    EXPECT_EQ(read_file(mods / "Tank.rwmod"), new_tank);
    const Json tasks = bridge->get_downloads();
    // Looked up by id, since the list may also hold the first download and the failed update,
    // which concern the same mod. The iterator is checked against end() before it is read.
    const auto task =
        std::find_if(tasks.begin(), tasks.end(), [&](const Json& t) { return t["task_id"] == started["task_id"]; });
    ASSERT_NE(task, tasks.end()) << tasks.dump();
    EXPECT_EQ((*task)["kind"], "mod");  // the download list says what is being updated
    EXPECT_EQ((*task)["title"], "Tank");
    // Exactly one entry: neither the old version nor a half-finished file may be left in the mods
    // folder under another name.
    EXPECT_EQ(bridge->list_installed("mod"), Json::array({"Tank"}));
    EXPECT_EQ(Json::parse(read_file(temp / RESOURCES_FILE))["mod"]["Tank"]["etag"], "\"v2\"");
    // The mark set by the earlier check is gone once the new version is in place.
    EXPECT_FALSE(detail_of("mod", "Tank").contains("update"));
    // The replaced version is moved, not deleted, and lies in the trash's "files" folder with its
    // bytes unchanged.
    EXPECT_EQ(read_file(testing::FakeDesktop::trash() / "files" / "Tank.rwmod"), old_tank);
    // The folder has to go before the next step, which puts a plain file at the same path.
    fs::remove_all(testing::FakeDesktop::trash());

    // A trash that refuses the old version cancels the update: nothing is lost.
    server.serve("/tank.rwmod", mod_archive("newest tank"), ServeOptions{.etag = "\"v3\""});
    // With a plain file where the trash folder should be, nothing can be moved into it.
    write_file(testing::FakeDesktop::trash(), "not a trash folder");
    started = bridge->update_resource("mod", "Tank");
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(final_status(started["task_id"]), "failed");
    const Json refused = bridge->get_downloads();
    const auto refused_task =
        std::find_if(refused.begin(), refused.end(), [&](const Json& t) { return t["task_id"] == started["task_id"]; });
    ASSERT_NE(refused_task, refused.end());
    EXPECT_THAT((*refused_task)["error"].get<std::string>(), HasSubstr("无法把旧版本移到回收站，更新已取消"));
    // Neither file nor record has moved on: the bytes are those of the second version and the etag
    // is still "v2", although "v3" was on offer.
    EXPECT_EQ(read_file(mods / "Tank.rwmod"), new_tank);
    EXPECT_EQ(bridge->list_installed("mod"), Json::array({"Tank"}));
    EXPECT_EQ(Json::parse(read_file(temp / RESOURCES_FILE))["mod"]["Tank"]["etag"], "\"v2\"");
    fs::remove_all(testing::FakeDesktop::trash());
}

TEST_F(BridgeResourcesTest, RemovingAResourceRemovesItsRecord) {
#ifdef _WIN32
    GTEST_SKIP() << "the system trash of the test machine is not the test's own";
#endif
    server.serve("/tank.rwmod", mod_archive("tank"));
    ASSERT_EQ(download("Tank", server.url("/tank.rwmod")), "completed");
    ASSERT_EQ(bridge->remove_resource("mod", "Tank")["ok"], true);
    // A second store opened on the same file reads what was written to disk, not what the bridge
    // holds in memory.
    EXPECT_FALSE(ResourceStore(temp / RESOURCES_FILE).find("mod", "Tank"));
    // Put back by hand, it is the user's own.
    write_file(mods / "Tank.rwmod", "tank");
    // The name is the one that was downloaded before, so a record left behind would show here as
    // another origin.
    EXPECT_EQ(detail_of("mod", "Tank")["origin"], "manual");
    fs::remove_all(testing::FakeDesktop::trash());
}

// Files picked in the file dialog are installed through the same command for mods and maps. The
// rows of refusals further down rely on "Big Tank" having been installed first.
TEST_F(BridgeResourcesTest, AFileFromDiskIsInstalledLikeADownloadOfIt) {
    const fs::path outside = temp / "from chat";
    const std::string big_tank = mod_archive("a mod");
    write_file(outside / "Big Tank.rwmod", big_tank);
    // The archive and the map inside it have different names on purpose: the map is installed as
    // Maps.tmx, after the zip, and the inner folder x is dropped.
    write_file(outside / "Maps.zip", testing::zip_bytes({{"x/Isle.tmx", "<map/>"}}));
    write_file(outside / "Empty.zip", testing::zip_bytes({{"readme.txt", "nothing"}}));
    write_file(outside / "notes.txt", "text");

    // The answer has to be set before the call, because the command opens the dialog itself.
    window->set_dialog_answer({platform::path_to_utf8(outside / "Big Tank.rwmod")});
    Json result = bridge->install_local_resource("mod");
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["folder"], "Big Tank");
    EXPECT_EQ(window->last_dialog_filters().at(0).label, "模组 (*.rwmod, *.zip)");
    // A .rwmod is copied byte for byte, not unpacked, though it is a zip archive inside.
    EXPECT_EQ(read_file(mods / "Big Tank.rwmod"), big_tank);
    EXPECT_EQ(read_file(outside / "Big Tank.rwmod"), big_tank);  // the user's file stays
    EXPECT_EQ(detail_of("mod", "Big Tank")["origin"], "file");
    // One install tells the page once that the list has changed.
    EXPECT_EQ(window->events(EVT_INSTALLED_CHANGED).size(), 1u);

    window->set_dialog_answer({platform::path_to_utf8(outside / "Maps.zip")});
    result = bridge->install_local_resource("map");
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(window->last_dialog_filters().at(0).label, "地图 (*.tmx, *.zip)");
    EXPECT_EQ(read_file(game_dir / "mods" / "maps" / "Maps.tmx"), "<map/>");
    EXPECT_TRUE(fs::exists(outside / "Maps.zip"));

    // All four are tried as mods: a name already installed, an archive with only a readme in it, a
    // wrong extension, and a path that was never written.
    const struct {
        const char* file;
        const char* error_part;
    } refusals[] = {
        {"Big Tank.rwmod", "已存在：Big Tank"},
        {"Empty.zip", "压缩包内未找到 .rwmod 文件"},
        {"notes.txt", "文件格式不正确"},
        {"missing.rwmod", "找不到文件"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.file);
        window->set_dialog_answer({platform::path_to_utf8(outside / refusal.file)});
        result = bridge->install_local_resource("mod");
        EXPECT_EQ(result["ok"], false);
        EXPECT_THAT(result["error"].get<std::string>(), HasSubstr(refusal.error_part));
        // The word REJECT must not turn up in a message that the user reads.
        EXPECT_THAT(result["error"].get<std::string>(), ::testing::Not(HasSubstr("REJECT")));
    }
    // A refused archive leaves nothing behind in the mods folder, and the refused duplicate has
    // not overwritten the installed file.
    EXPECT_FALSE(fs::exists(mods / "Empty.rwmod"));
    EXPECT_EQ(read_file(mods / "Big Tank.rwmod"), big_tank);

    // An empty answer is a dialog closed without a choice. That is no error, so "ok" stays true
    // and "canceled" tells the page that nothing was installed.
    window->set_dialog_answer({});
    EXPECT_EQ(bridge->install_local_resource("mod"), Json({{"ok", true}, {"canceled", true}}));
    EXPECT_EQ(bridge->install_local_resource("skin")["error"], "未知资源类型");
}

TEST_F(BridgeResourcesTest, DroppedFilesAreInstalledByTheirKindAndEachDropOnce) {
    const fs::path outside = temp / "desktop";
    const std::string tank = mod_archive("a mod");
    // The extension is in capitals here, yet the mod is recognised and installed as Tank.rwmod.
    write_file(outside / "Tank.RWMOD", tank);
    write_file(outside / "Isle.tmx", "<map/>");
    write_file(outside / "Pack.zip", testing::zip_bytes({{"x/Reef.tmx", "<map/>"}}));
    write_file(outside / "notes.txt", "text");
    // A folder whose name ends like a mod file: the extension alone must not get it installed.
    fs::create_directories(outside / "Units.rwmod");
    // Builds the dropped paths in the order given and does not look whether they exist, so a
    // missing file can be dropped too.
    const auto paths = [&](std::initializer_list<const char*> names) {
        std::vector<std::string> dropped;
        for (const char* name : names) {
            dropped.push_back(platform::path_to_utf8(outside / name));
        }
        return dropped;
    };

    window->drop_files(paths({"Tank.RWMOD", "Isle.tmx", "Pack.zip", "notes.txt", "Units.rwmod", "gone.rwmod"}));
    // The argument is the kind of the screen in view. It decides only for Pack.zip, which could be
    // either; Tank.RWMOD still goes in as a mod, because its extension settles the kind.
    const Json result = bridge->install_dropped_files("map");
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["left_out"], 0);
    const struct {
        const char* file;
        const char* folder;  // null: refused
        const char* error_part;
    } expected[] = {
        {"Tank.RWMOD", "Tank", nullptr},
        {"Isle.tmx", "Isle", nullptr},
        {"Pack.zip", "Pack", nullptr},
        {"notes.txt", nullptr, "不支持的文件：notes.txt"},
        {"Units.rwmod", nullptr, "无法安装文件夹：Units.rwmod"},
        {"gone.rwmod", nullptr, "找不到文件"},
    };
    // Results come in the order of the drop, one for each file. A refused file does not stop those
    // after it, and the answer as a whole is still "ok".
    ASSERT_EQ(result["files"].size(), std::size(expected)) << result.dump();
    for (size_t index = 0; index < std::size(expected); ++index) {
        const Json& file = result["files"][index];
        SCOPED_TRACE(file.dump());
        EXPECT_EQ(file["file"], expected[index].file);
        EXPECT_EQ(file["ok"], expected[index].folder != nullptr);
        if (expected[index].folder) {
            EXPECT_EQ(file["folder"], expected[index].folder);
        } else {
            EXPECT_THAT(file["error"].get<std::string>(), HasSubstr(expected[index].error_part));
        }
    }
    EXPECT_EQ(read_file(mods / "Tank.rwmod"), tank);
    EXPECT_EQ(read_file(outside / "Tank.RWMOD"), tank);  // the user's file stays
    EXPECT_EQ(read_file(game_dir / "mods" / "maps" / "Pack.tmx"), "<map/>");
    EXPECT_EQ(bridge->list_installed("map"), Json::array({"Isle", "Pack"}));
    EXPECT_EQ(detail_of("mod", "Tank")["origin"], "file");
    // Six files were dropped and three installed, which makes three events; the refused ones send
    // none.
    EXPECT_EQ(window->events(EVT_INSTALLED_CHANGED).size(), 3u);

    // The drop is used up; a .zip off the mods and maps screens has no kind.
    EXPECT_EQ(bridge->install_dropped_files("map"), Json({{"ok", false}, {"error", "没有拖入的文件"}}));
    window->drop_files(paths({"Pack.zip", "Isle.tmx"}));
    // With no kind given, only the .zip is refused for it. Isle.tmx is known as a map by its
    // extension and gets as far as the check for an existing name.
    const Json elsewhere = bridge->install_dropped_files("");
    EXPECT_THAT(elsewhere["files"][0]["error"].get<std::string>(), HasSubstr("请在模组或地图页面拖入 .zip 文件"));
    EXPECT_EQ(elsewhere["files"][1]["error"], "已存在：Isle");

    // Three paths over the limit, all the same file: repeats are counted one by one, files are
    // handled up to the limit, and left_out gives the remaining 3.
    std::vector<std::string> many(MAX_DROPPED_FILES + 3, platform::path_to_utf8(outside / "notes.txt"));
    window->drop_files(many);
    const Json capped = bridge->install_dropped_files("mod");
    EXPECT_EQ(capped["files"].size(), MAX_DROPPED_FILES);
    EXPECT_EQ(capped["left_out"], 3);
}

}  // namespace
}  // namespace tolvane
