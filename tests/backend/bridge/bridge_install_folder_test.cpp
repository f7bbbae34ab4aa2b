// Which folder the install-folder setting names, for every command that uses it.
#include <gtest/gtest.h>

#include "backend/bridge/bridge.h"
#include "backend/config/config.h"
#include "backend/launcher/install_folder.h"
#include "platform/platform.h"
#include "support/file_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/zip_builder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FileServer;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* NO_INSTALL_FOLDER = "未设置游戏安装目录，请先在设置中选择安装目录";
#ifdef _WIN32
// A game executable that no start can run: "MZ" without the rest of a program.
constexpr const char* NOT_STARTABLE = "MZ";
// Absolute only with a drive; a path from the root is on the application folder's drive.
const fs::path APP = "C:\\Tolvane";
const std::vector<std::pair<std::string, std::string>> OS_CASES = {
    {"D:\\RustedWarfare", "D:\\RustedWarfare"}, {"games\\rw", "C:\\Tolvane\\games\\rw"},
    {"..\\rw", "C:\\Tolvane\\..\\rw"},          {"\\games\\rw", "C:\\games\\rw"},
    {"铁锈战争", "C:\\Tolvane\\铁锈战争"},
};
#else
// A game executable that no start can run: a script without execute rights (no
// "MZ" either, which would be handed to wine).
constexpr const char* NOT_STARTABLE = "#!/bin/sh\n";
const fs::path APP = "/opt/tolvane";
const std::vector<std::pair<std::string, std::string>> OS_CASES = {
    {"/srv/games/rw", "/srv/games/rw"},
    {"games/rw", "/opt/tolvane/games/rw"},
    {"../rw", "/opt/tolvane/../rw"},
    {"铁锈战争", "/opt/tolvane/铁锈战争"},
};
#endif

TEST(InstallFolderRule, BlankNamesNoFolderAndRelativeStartsAtTheApplicationFolder) {
    for (const std::string blank : {"", "   ", "\t\u3000\n"}) {
        EXPECT_EQ(install_folder_from_setting(blank, APP), fs::path()) << "[" << blank << "]";
    }
    for (const auto& [setting, folder] : OS_CASES) {
        SCOPED_TRACE(setting);
        EXPECT_EQ(install_folder_from_setting(setting, APP), platform::path_from_utf8(folder));
    }
}

class BridgeInstallFolderTest : public ::testing::Test {
protected:
    BridgeInstallFolderTest() {
        config->set("game_download_primary", server.url("/game.zip"));
        config->set("game_download_backup", "");
        bridge = std::make_unique<Bridge>(config, dir.path());
    }

    void set_install_folder(const std::string& setting) {
        Json update = Json::object();
        update["game_install_path"] = setting;
        bridge->update_config(update);
    }

    // Waits until the task has ended and returns its final status.
    std::string final_status(const std::string& task_id) {
        std::string status;
        testing::wait_until(
            [&] {
                for (const auto& task : bridge->get_downloads()) {
                    if (task["task_id"] == task_id) status = task["status"];
                }
                return status == "completed" || status == "failed" || status == "canceled";
            },
            std::chrono::seconds(30));
        return status;
    }

    TempDir dir;
    FileServer server;
    std::shared_ptr<Config> config = std::make_shared<Config>(dir / "config.json");
    std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeInstallFolderTest, ABlankInstallFolderNamesNoFolderAnywhere) {
    // A game in the working folder, where a blank path would otherwise lead. The
    // folder is the empty one that this program's guard gives every test.
    ASSERT_TRUE(fs::is_empty(fs::current_path()));
    struct StrayGame {
        StrayGame() {
            write_file("RustedWarfare.exe", NOT_STARTABLE);
            write_file("mods/units/Stray.rwmod", "mod");
            write_file("mods/maps/Stray.tmx", "map");
        }
        ~StrayGame() {
            fs::remove("RustedWarfare.exe");
            fs::remove_all("mods");
        }
    } stray;
    server.serve("/game.zip", "not fetched");
    server.serve("/tank.rwmod", "mod");

    for (const std::string setting : {"", "   ", "\t\u3000"}) {
        SCOPED_TRACE("[" + setting + "]");
        set_install_folder(setting);

        const Json status = bridge->get_game_status();
        EXPECT_EQ(status["exists"], false);
        EXPECT_EQ(status["game_dir"], "");
        EXPECT_EQ(status["game_root"], "");
        EXPECT_EQ(bridge->launch_game(""),
                  Json::parse(R"({"ok": false, "error": "游戏可执行文件未找到：RustedWarfare.exe"})"));
        EXPECT_EQ(bridge->list_installed("mod"), Json::array());
        EXPECT_EQ(bridge->list_installed("map"), Json::array());

        Json refused = Json::object();
        refused["ok"] = false;
        refused["error"] = NO_INSTALL_FOLDER;
        EXPECT_EQ(bridge->download_resource("mod", "Tank", server.url("/tank.rwmod")), refused);
        try {
            bridge->install_game();
            ADD_FAILURE() << "the game download started";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), NO_INSTALL_FOLDER);
        }
    }
    EXPECT_EQ(bridge->get_downloads(), Json::array());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists("_kel_tmp"));
    EXPECT_FALSE(fs::exists("   "));
}

TEST_F(BridgeInstallFolderTest, ARelativeInstallFolderLiesInTheApplicationFolder) {
    // A portable set-up: the game in a folder beside config.json, named relatively.
    const std::string portable = "portable";
    const fs::path base = dir.path() / portable;
    const fs::path game = base / "rw";
    // A script without the right to run: the start is refused by the system, so the
    // game was found, and nothing runs.
    write_file(game / "RustedWarfare.exe", NOT_STARTABLE);
    write_file(game / "mods" / "units" / "Old.rwmod", "mod");
    set_install_folder(portable + "/rw");  // either separator works on Windows

    const Json status = bridge->get_game_status();
    EXPECT_EQ(status["exists"], true);
    EXPECT_EQ(status["game_dir"], platform::path_to_utf8(game));
    EXPECT_EQ(status["path"], platform::path_to_utf8(game / "RustedWarfare.exe"));
    const Json launched = bridge->launch_game("");
    EXPECT_EQ(launched["ok"], false);
#ifdef _WIN32
    EXPECT_FALSE(launched["error"].get<std::string>().empty());
#else
    EXPECT_EQ(launched["error"], "Permission denied");
#endif
    EXPECT_EQ(bridge->list_installed("mod"), Json::array({"Old"}));

    const std::string mod_file = testing::zip_bytes({{"mod-info.txt", "title: Tank"}});
    server.serve("/tank.rwmod", mod_file);
    const Json mod = bridge->download_resource("mod", "Tank", server.url("/tank.rwmod"));
    ASSERT_EQ(mod["ok"], true);
    EXPECT_EQ(final_status(mod["task_id"]), "completed");
    EXPECT_EQ(read_file(game / "mods" / "units" / "Tank.rwmod"), mod_file);
    EXPECT_TRUE(fs::is_directory(game / "_kel_tmp"));

    testing::write_zip(dir / "game.zip", {{"Extra.txt", "x"}});
    server.serve("/game.zip", read_file(dir / "game.zip"));
    EXPECT_EQ(bridge->install_game(), "game_install");
    EXPECT_EQ(final_status("game_install"), "completed");
    EXPECT_EQ(read_file(game / "Extra.txt"), "x");
    EXPECT_EQ(read_file(base / "_kel_tmp" / "kel.zip"), read_file(dir / "game.zip"));
}

}  // namespace
}  // namespace tolvane
