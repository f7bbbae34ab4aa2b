// Installed mods and maps: where they go, removing them to the trash, opening their
// folder, and choosing the install folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "backend/bridge/bridge.h"
#include "backend/config/config.h"
#include "platform/platform.h"
#include "support/fake_desktop.h"
#include "support/fake_window.h"
#include "support/file_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::FileServer;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ServeOptions;
using testing::TempDir;
using testing::write_file;

// Checks how the bridge lists and removes installed mods and maps, opens their folders and lets
// the user choose the install folder. Tests lay out files below a temporary game folder, call the
// bridge, then compare its reply with what is on disk and which events the fake window received.
// The install path is set before the bridge is built, and the fixture shares its config with the
// bridge. A listed name can stand for several entries on disk, so removal has to take the whole
// group and spare its neighbours. Outside Windows, a fake desktop provides the trash and records
// which folders were opened.
class BridgeInstalledTest : public ::testing::Test {
protected:
    BridgeInstalledTest() {
        config->set("game_install_path", platform::path_to_utf8(game_dir));
        bridge = std::make_unique<Bridge>(config, temp.path());
        attach_window(*bridge, window);
    }

    // Having the executable in place is enough for the game to count as installed. The content is
    // no whole program, and nothing here starts it.
    void install_game() { write_file(game_dir / "RustedWarfare.exe", "MZ"); }

    std::vector<std::string> installed(const std::string& kind) {
        return bridge->list_installed(kind).get<std::vector<std::string>>();
    }

    // A reply without "ok" is treated as a success, so it fails the check instead of passing
    // unnoticed.
    std::string removal_error(const Json& kind, const Json& name) {
        const Json result = bridge->remove_resource(kind, name);
        EXPECT_EQ(result.value("ok", true), false) << result.dump();
        return result.value("error", "");
    }

    TempDir temp;
    // These paths build on one another and on temp, so the declaration order matters. None of the
    // folders is created here, and some tests need them to be absent.
    fs::path game_dir = temp / "game";
    fs::path mods = game_dir / "mods" / "units";
    fs::path maps = game_dir / "mods" / "maps";
    std::shared_ptr<Config> config = std::make_shared<Config>(temp / "config.json");
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeInstalledTest, ModsAndMapsLiveWhereTheGameReadsThem) {
    write_file(mods / "Tank.rwmod", "");
    write_file(maps / "Island.tmx", "");
    // The game's own units and maps folders lie directly in the game folder, outside mods, and
    // must not be listed.
    write_file(game_dir / "units" / "builtin.ini", "");  // the game's own data
    write_file(game_dir / "maps" / "skirmish" / "Builtin.tmx", "");
    EXPECT_EQ(installed("mod"), std::vector<std::string>{"Tank"});
    EXPECT_EQ(installed("map"), std::vector<std::string>{"Island"});
}

// "<name>_map.png" is the picture the game shows for the map "<name>.tmx" beside it.
TEST_F(BridgeInstalledTest, AMapsPreviewIsPartOfItsMap) {
    write_file(maps / "Isle.tmx", "");
    write_file(maps / "Isle_map.png", "");
    // The preview suffix and the extensions are matched without regard to case, so Bay_MAP.PNG
    // belongs to Bay.TMX.
    write_file(maps / "Bay.TMX", "");
    write_file(maps / "Bay_MAP.PNG", "");
    write_file(maps / "Orphan_map.png", "");        // no map of that name: a name of its own
    write_file(mods / "Tank_map.png", "");          // only maps have previews
    fs::create_directories(maps / "Dune_map.png");  // a folder is no preview
    write_file(maps / "Dune.tmx", "");
    // Files lose their extension but a folder keeps its full name, hence "Dune_map.png" beside
    // "Orphan_map". The previews of Isle and Bay do not appear on their own.
    EXPECT_EQ(installed("map"), (std::vector<std::string>{"Bay", "Dune", "Dune_map.png", "Isle", "Orphan_map"}));
    EXPECT_EQ(installed("mod"), std::vector<std::string>{"Tank_map"});
}

TEST_F(BridgeInstalledTest, RefusalsTouchNothing) {
    write_file(mods / "Tank.rwmod", "mod");
    write_file(maps / "Tank.tmx", "map");
    // Covers unknown kinds, then malformed names, then well-formed names that are not installed.
    // "../maps/Tank" leads to a real map, so following it would do damage. The length 6 keeps the
    // null character inside "Tank\0x"; without it the text would end at "Tank", which is
    // installed. "tank" shows that names are compared with regard to case.
    const struct {
        Json kind;
        Json name;
        std::string error;
    } cases[] = {
        {"skin", "Tank", "未知资源类型"},
        {nullptr, "Tank", "未知资源类型"},
        {"mod", 5, "无效的资源名称"},
        {"mod", "", "无效的资源名称"},
        {"mod", ".", "无效的资源名称"},
        {"mod", "..", "无效的资源名称"},
        {"mod", "../maps/Tank", "无效的资源名称"},
        {"mod", "units\\Tank", "无效的资源名称"},
        {"mod", "C:Tank", "无效的资源名称"},
        {"mod", std::string("Tank\0x", 6), "无效的资源名称"},
        {"mod", "Ghost", "未安装：Ghost"},
        {"mod", "tank", "未安装：tank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.dump() + " " + c.name.dump());
        EXPECT_EQ(removal_error(c.kind, c.name), c.error);
    }
    EXPECT_EQ(read_file(mods / "Tank.rwmod"), "mod");
    EXPECT_EQ(read_file(maps / "Tank.tmx"), "map");
    // A refusal must not tell the page that the installed set has changed.
    EXPECT_TRUE(window->events(EVT_INSTALLED_CHANGED).empty());

    config->set("game_install_path", "");
    bridge = std::make_unique<Bridge>(config, temp.path());
    EXPECT_THAT(removal_error("mod", "Tank"), HasSubstr("未设置游戏安装目录"));
}

TEST_F(BridgeInstalledTest, ARunningDownloadOfTheNameIsNotRemoved) {
    FileServer server;
    // The reply stalls early, so the download is still unfinished when the removal is tried.
    server.serve("/slow.rwmod", std::string(100000, 'm'), ServeOptions{.stall_after = 10});
    write_file(mods / "Slow.zip", "an older copy");  // installed, yet no bar to a download
    const Json started = bridge->download_resource("mod", "Slow", server.url("/slow.rwmod"));
    ASSERT_EQ(started["ok"], true);
    // Without this wait the removal could be tried before the transfer has reached the server.
    ASSERT_TRUE(server.wait_for_request("/slow.rwmod"));

    EXPECT_THAT(removal_error("mod", "Slow"), HasSubstr("正在下载"));
    EXPECT_TRUE(fs::exists(mods / "Slow.zip"));
    // The transfer would not finish by itself, and the local server is destroyed before the
    // fixture's bridge, so it is canceled while both still exist.
    bridge->cancel_download(started["task_id"]);
}

#ifndef _WIN32  // the desktop's trash, file manager and links, set up for Linux
// What the trash holds: the item under files/ and where it came from in info/.
bool in_trash(const fs::path& original) {
    // The info file takes the item's full name plus a suffix: Tank.rwmod gives
    // Tank.rwmod.trashinfo. Only the presence of a Path entry is checked, not its value.
    const fs::path info = testing::FakeDesktop::trash() / "info" / (original.filename().string() + ".trashinfo");
    return fs::exists(testing::FakeDesktop::trash() / "files" / original.filename()) && fs::exists(info) &&
           read_file(info).find("Path=") != std::string::npos;
}

TEST_F(BridgeInstalledTest, RemovingSendsEveryEntryOfTheNameToTheTrash) {
    // The kept files are near misses: a longer name, another letter case, a further dot as in
    // "Pack.d", the same name of the other kind, and "Isle_map.txt", which is no picture and so no
    // preview.
    const struct {
        std::string kind;
        std::string name;
        std::vector<fs::path> entries;  // what makes up the name
        std::vector<fs::path> kept;     // neighbours that stay
    } cases[] = {
        {"mod", "Tank", {mods / "Tank.rwmod"}, {mods / "Tanks.rwmod", mods / "tank.rwmod"}},
        {"mod", "Pack", {mods / "Pack"}, {mods / "Pack 2.rwmod", mods / "Pack.d.rwmod"}},
        {"mod", "坦克 大战", {mods / "坦克 大战.rwmod", mods / "坦克 大战.txt"}, {}},
        {"map", "Island", {maps / "Island.tmx"}, {mods / "Island.rwmod"}},
        {"map", "Isle", {maps / "Isle.tmx", maps / "Isle_MAP.png"}, {maps / "Isle 2_map.png", maps / "Isle_map.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& path : c.entries) {
            // An entry without an extension, such as "Pack", is created as a folder with a file in
            // it, so removing a whole folder is covered too.
            if (path.has_extension()) {
                write_file(path, "data");
            } else {
                write_file(path / "inner.ini", "data");
            }
        }
        for (const fs::path& path : c.kept) {
            write_file(path, "kept");
        }
        bridge->update_config({{"game_install_path", platform::path_to_utf8(game_dir)}});  // drops the sets
        ASSERT_THAT(installed(c.kind), ::testing::Contains(c.name));
        window->clear_scripts();

        EXPECT_EQ(bridge->remove_resource(c.kind, c.name), Json::parse(R"({"ok": true})"));
        for (const fs::path& path : c.entries) {
            // symlink_status does not follow links, so even a dangling link left behind would
            // count as still there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
            EXPECT_TRUE(in_trash(path)) << path;
        }
        for (const fs::path& path : c.kept) {
            EXPECT_EQ(read_file(path), "kept") << path;
        }
        EXPECT_THAT(installed(c.kind), ::testing::Not(::testing::Contains(c.name)));
        // Exactly one event per removal, even when the name had two entries. The task_id is null
        // because no download caused the change.
        EXPECT_EQ(window->events(EVT_INSTALLED_CHANGED),
                  std::vector<std::string>{"window.dispatchEvent(new CustomEvent('kel:installed:changed', "
                                           "{detail:{\"kind\": \"" +
                                           c.kind + "\", \"task_id\": null}}));"});
        for (const fs::path& path : c.kept) {
            fs::remove_all(path);
        }
        // in_trash looks items up by their original file name, so each case starts with an empty
        // trash and cannot be satisfied by an earlier one.
        fs::remove_all(testing::FakeDesktop::trash());
    }
}

TEST_F(BridgeInstalledTest, WithoutATrashNothingIsDeleted) {
    write_file(mods / "Tank.rwmod", "mod");
    ASSERT_THAT(installed("mod"), ::testing::Contains("Tank"));
    fs::remove_all(testing::FakeDesktop::trash());
    // A plain file in this place keeps the trash folder from being created, so moving anything
    // there has to fail.
    write_file(testing::FakeDesktop::trash(), "a file where the trash should be");

    const std::string error = removal_error("mod", "Tank");
    // Cleared before the checks, so the blocking file is gone whatever they find.
    fs::remove(testing::FakeDesktop::trash());
    EXPECT_THAT(error, HasSubstr("无法将「Tank.rwmod」移到回收站"));
    EXPECT_THAT(error, HasSubstr("没有删除"));
    EXPECT_EQ(read_file(mods / "Tank.rwmod"), "mod");
}

TEST_F(BridgeInstalledTest, ARootThatLeadsOutOfTheGameIsLeftAlone) {
    const fs::path elsewhere = temp / "elsewhere";
    write_file(elsewhere / "units" / "Tank.rwmod", "mod");
    fs::create_directories(game_dir);
    fs::create_symlink(elsewhere, game_dir / "mods");
    // Listing follows the link and shows the mod, so the refusal below comes from where the folder
    // really lies and not from a name that was not found.
    ASSERT_THAT(installed("mod"), ::testing::Contains("Tank"));

    EXPECT_THAT(removal_error("mod", "Tank"), HasSubstr("不在游戏目录内"));
    EXPECT_EQ(read_file(elsewhere / "units" / "Tank.rwmod"), "mod");
}

TEST_F(BridgeInstalledTest, OpeningAFolderCreatesItAndHandsItToTheFileManager) {
    // The command refuses to open a folder while the executable is missing.
    install_game();
    for (const auto& [kind, root] : {std::pair{"mod", mods}, std::pair{"map", maps}}) {
        SCOPED_TRACE(kind);
        // Removes the previous round's record, which would otherwise end the wait below at once.
        fs::remove(testing::FakeDesktop::opened_record());
        EXPECT_EQ(bridge->open_resource_folder(kind), Json::parse(R"({"ok": true})"));
        EXPECT_TRUE(fs::is_directory(root));
        // The file manager is a separate program, so its record may appear only after the command
        // has returned.
        ASSERT_TRUE(testing::wait_until([] { return fs::exists(testing::FakeDesktop::opened_record()); }));
        EXPECT_EQ(read_file(testing::FakeDesktop::opened_record()), root.string() + "\n");
    }
}
#endif

TEST_F(BridgeInstalledTest, OpeningAFolderNeedsTheGame) {
    // The game is missing here as well, yet the error names the kind, so the kind is checked
    // first.
    const Json unknown = bridge->open_resource_folder("skin");
    EXPECT_EQ(unknown["error"], "未知资源类型");

    const Json not_installed = bridge->open_resource_folder("mod");
    EXPECT_EQ(not_installed["ok"], false);
    EXPECT_THAT(not_installed["error"].get<std::string>(), HasSubstr("游戏尚未安装"));
    // The refusal comes before any folder is created.
    EXPECT_FALSE(fs::exists(game_dir / "mods"));
}

TEST_F(BridgeInstalledTest, TheFolderChooserStartsAtTheInstallFolderAndChangesNoSetting) {
    // No answer has been set on the fake window, which stands for a closed dialog. That counts as
    // a success marked as canceled.
    EXPECT_EQ(bridge->pick_install_folder(), Json::parse(R"({"ok": true, "canceled": true})"));
    // The install folder is not there yet: the chooser opens at the nearest folder that is.
    EXPECT_EQ(window->last_dialog_start_folder(), platform::path_to_utf8(temp.path()));

    fs::create_directories(game_dir);
    const std::string chosen = platform::path_to_utf8(temp / "新的目录");
    window->set_dialog_answer({chosen});
    EXPECT_EQ(bridge->pick_install_folder(), Json({{"ok", true}, {"path", chosen}}));
    EXPECT_EQ(window->last_dialog_start_folder(), platform::path_to_utf8(game_dir));
    // The choice is only returned; storing it is left to the caller, so the setting still names
    // the old folder.
    EXPECT_EQ(config->get("game_install_path"), platform::path_to_utf8(game_dir));

    window->set_dialog_failure("no display");
    const Json failed = bridge->pick_install_folder();
    EXPECT_EQ(failed["ok"], false);
    EXPECT_THAT(failed["error"].get<std::string>(), HasSubstr("no display"));

    // This bridge never gets a window, so it has nothing to show a dialog with and must report
    // failure.
    Bridge without_window(config, temp.path());
    EXPECT_EQ(without_window.pick_install_folder()["ok"], false);
}

}  // namespace
}  // namespace tolvane
