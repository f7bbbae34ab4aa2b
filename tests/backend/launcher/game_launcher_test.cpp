#include "backend/launcher/game_launcher.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/log_capture.h"
#include "support/stand_in_game.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include <signal.h>

#include "support/test_processes.h"
#endif

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The start of the GameNotFound message; the full path of the expected executable follows it.
constexpr const char* NOT_FOUND = "游戏可执行文件未找到：";

std::string utf8(const fs::path& path) {
    return platform::path_to_utf8(path);
}

// The entries of `folder` in the order the file system lists them.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(utf8(entry.path().filename()));
    }
    return names;
}

// Files made here are only searched for and never started, so two bytes of content are enough.
void touch(const fs::path& path) {
    testing::write_file(path, "MZ");
}

TEST(ScoreGameExecutable, RanksByNameKeywords) {
    // The scores read as sums: 50 for the game's name in any letter case, 20 for a 64-bit mark,
    // 1000 more for the exact default name, and 500 off for an installer, updater or uninstaller.
    // So "RustedWarfare_update.exe" gives 50 - 500 = -450 and "setup64.exe" 20 - 500 = -480. The
    // exact match minds letter case: "rustedwarfare.exe" gets only 50.
    const std::pair<const char*, int> cases[] = {
        {"RustedWarfare.exe", 1050},
        {"RustedWarfare -64.exe", 70},
        {"Rusted Warfare.exe", 50},
        {"Launcher.exe", 0},
        {"RustedWarfare_update.exe", -450},
        {"unins000.exe", -500},
        {"rustedwarfare.exe", 50},
        {"Rusted Warfare x64.exe", 70},
        {"setup64.exe", -480},
        {"GAME.EXE", 0},
    };
    for (const auto& [name, score] : cases) {
        EXPECT_EQ(score_game_executable(name, "RustedWarfare.exe"), score) << name;
    }
}

// With nothing on disk the launcher still names a full path, the default executable in the
// configured folder, so that the error can tell the user where the game was expected.
TEST(GameLauncher, MissingInstallFolderFallsBackToTheConfiguredPath) {
    TempDir dir;
    const GameLauncher launcher(dir / "RustedWarfare");
    EXPECT_EQ(launcher.game_dir(), dir / "RustedWarfare");
    EXPECT_EQ(launcher.game_root(), dir / "RustedWarfare");
    EXPECT_EQ(launcher.exe_path(), dir / "RustedWarfare" / "RustedWarfare.exe");
    EXPECT_FALSE(launcher.exists());
    try {
        launcher.launch("-x");
        ADD_FAILURE() << "launched";
    } catch (const GameNotFound& error) {
        EXPECT_EQ(error.what(), NOT_FOUND + utf8(dir / "RustedWarfare" / "RustedWarfare.exe"));
    }
}

TEST(GameLauncher, InstallFolderIsKeptWithoutTrailingSeparatorAndEmptyNamesNothing) {
#ifndef _WIN32
    // All trailing separators go, but a path that is nothing except the separator has to stay, or
    // the file system root would turn into an empty path.
    EXPECT_EQ(GameLauncher("/games/rw//").game_dir().string(), "/games/rw");
    EXPECT_EQ(GameLauncher("/").game_dir().string(), "/");
#endif
    // An empty setting must not make the launcher look in its own working folder.
    const GameLauncher unset("");
    EXPECT_FALSE(unset.exists());
    EXPECT_THROW(unset.launch(), GameNotFound);
}

// One folder tree with the answers expected for it. Only the listed files are created, so `exe`
// may name a file that does not exist, which means the launcher should fall back to the default
// path.
struct Layout {
    const char* name;
    std::vector<const char*> files;  // created under the install folder
    const char* root;                // expected game root, relative; "" for the install folder
    const char* exe;                 // expected executable, relative; nullptr: first listed in root
};

TEST(GameLauncher, FindsTheGameRootAndExecutable) {
    // The first tree has the same file name, worth 1050, at both levels, so the install folder's
    // own file must win the tie. In the 64-bit tree 70 beats 50. In the uninstaller tree the file
    // in the install folder scores -500 and loses to Launcher.exe with 0 one folder down.
    const Layout layouts[] = {
        {"own files before subfolders", {"RustedWarfare.exe", "Rusted/RustedWarfare.exe"}, "", "RustedWarfare.exe"},
        {"one folder deeper, another name", {"Rusted/Rusted Warfare.exe", "Rusted/unins000.exe"}, "Rusted", nullptr},
        {"64-bit preferred",
         {"Rusted/Rusted Warfare.exe", "Rusted64/Rusted Warfare x64.exe"},
         "Rusted64",
         "Rusted64/Rusted Warfare x64.exe"},
        {"uninstaller never wins", {"unins000.exe", "Game/Launcher.exe"}, "Game", "Game/Launcher.exe"},
        {"underscore folders and deeper folders are not searched",
         {"_kel_tmp/RustedWarfare.exe", "_old/RustedWarfare.exe", "a/b/RustedWarfare.exe", "readme.txt"},
         "",
         "RustedWarfare.exe"},
        {"any letter case of .exe, but no folder and no bare extension",
         {"tools.exe/x.txt", "bin/.exe", "bin/GAME.EXE"},
         "bin",
         "bin/GAME.EXE"},
        {"name differs in letter case", {"rustedwarfare.exe"}, "", "rustedwarfare.exe"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempDir dir;
        const fs::path install = dir / "install";
        fs::create_directories(install);
        for (const char* file : layout.files) {
            touch(install / file);
        }
        const GameLauncher launcher(install);
        // Joining an empty name would append a separator, and a path with a trailing separator
        // does not compare equal to one without, so the install folder is used as it is.
        const fs::path root = std::string(layout.root).empty() ? install : install / layout.root;
        EXPECT_EQ(launcher.game_root(), root);
        fs::path exe;
        if (layout.exe) {
            exe = install / layout.exe;
        } else {
            // The order in which a file system lists a folder differs between machines, so this
            // expectation cannot stand in the table and is read from the same listing.
            for (const auto& name : listing(root)) {
                if (name.ends_with(".exe")) {
                    exe = root / name;
                    break;
                }
            }
        }
        // False for the tree with underscore folders, whose expected executable was never created:
        // there exe_path() must give the default path and exists() must be false.
        const bool found = fs::is_regular_file(exe);
#ifdef _WIN32
        // Names that differ only in letter case name the same file there.
        EXPECT_TRUE(found ? fs::equivalent(launcher.exe_path(), exe)
                          : launcher.exe_path() == install / "RustedWarfare.exe")
            << launcher.exe_path();
#else
        EXPECT_EQ(launcher.exe_path(), found ? exe : install / "RustedWarfare.exe");
#endif
        EXPECT_EQ(launcher.exists(), found);
    }
}

// All three folders offer the same name and so the same score. The expected winner is whatever the
// file system lists first, which need not be "Alpha".
TEST(GameLauncher, EqualScoresKeepTheListingOrderOfSubfolders) {
    TempDir dir;
    for (const char* folder : {"Alpha", "Beta", "Gamma"}) {
        touch(dir / folder / "Rusted.exe");
    }
    const std::string first = listing(dir.path()).front();
    EXPECT_EQ(GameLauncher(dir.path()).game_root(), dir / first);
}

#ifndef _WIN32  // links need rights that Windows users seldom have
TEST(GameLauncher, DanglingLinksAreSkippedAndFolderLinksFollowed) {
    TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install / "Game");
    // The link has a matching name but no target, so it must not be taken for an executable or
    // break the search.
    fs::create_symlink(dir / "gone.exe", install / "Game" / "broken.exe");
    touch(install / "Game" / "Rusted Warfare.exe");
    touch(dir / "elsewhere" / "RustedWarfare -64.exe");
    fs::create_directory_symlink(dir / "elsewhere", install / "Linked");

    const GameLauncher launcher(install);
    // The executable behind the folder link scores 70 against 50 in "Game". The paths returned go
    // through the link and are not resolved to "elsewhere".
    EXPECT_EQ(launcher.game_root(), install / "Linked");
    EXPECT_EQ(launcher.exe_path(), install / "Linked" / "RustedWarfare -64.exe");

    // This removes the link and not the folder behind it. The same launcher object must then
    // answer with "Game", which shows that it keeps no earlier result.
    fs::remove(install / "Linked");
    EXPECT_EQ(launcher.game_root(), install / "Game");
    EXPECT_EQ(launcher.exe_path(), install / "Game" / "Rusted Warfare.exe");
}
#endif

TEST(GameLauncher, LaunchStartsTheGameInItsFolderAndLogsTheCommand) {
#ifndef _WIN32
    testing::adopt_orphans();  // the game is detached from this process
#endif
    TempDir dir;
    // A space and non-ASCII characters in the folder name put the path conversion to the test in
    // the start, the working folder and the log line.
    const fs::path game_folder = dir / "install" / "铁锈 Rusted";
    fs::create_directories(game_folder);
    testing::install_stand_in_game(game_folder / "RustedWarfare.exe");
    testing::LogCapture log;

    GameLauncher(dir / "install").launch();

    const auto started = testing::end_started_game(game_folder);
    EXPECT_TRUE(started.arguments.empty());
    // Compared as files and not as text, because the working folder a process reports may have its
    // links resolved.
    EXPECT_TRUE(fs::equivalent(platform::path_from_utf8(started.cwd), game_folder)) << started.cwd;
    EXPECT_TRUE(log.contains("[INFO] backend.launcher: 启动命令：" + utf8(game_folder / "RustedWarfare.exe") +
                             "（cwd=" + utf8(game_folder) + "）"))
        << (log.lines().empty() ? "" : log.lines().back());
}

#ifndef _WIN32  // the Windows start is the platform suite's (job breakaway, argument text)

TEST(GameLauncher, LaunchedGameOutlivesTheLaunchersProcessGroup) {
    // The game is started by the helper and not by this process, and a process can only be waited
    // for by its parent. Adopting orphans is what lets the reap at the end work.
    testing::adopt_orphans();
    TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    testing::write_recording_script(install / "RustedWarfare");
    const fs::path marker = dir / "leak-marker";
    testing::write_file(marker, "");
    // A raw literal, so the backslashes arrive as written. Backslashes count as escapes only in
    // front of a quote: "a\\" ends as a and one backslash, while the four in b\\\\c all stay. A
    // doubled quote inside quotes gives one quote, and a bare pair gives an empty argument.
    const std::string raw_args = R"(-a  "two  words" x\"y "a\\" b\\\\c ""  "in""side" tail\)";

    testing::ChildProcess launcher(TOLVANE_TEST_BIN_DIR "/launch_game_helper",
                                   {"launch_game_helper", install.string(), "RustedWarfare", raw_args, marker.string()},
                                   /*own_group=*/true);
    // Waiting for the record first makes sure that the game is running before the launcher is
    // killed.
    const auto record = testing::read_script_record(install);
    launcher.kill_and_reap();

    EXPECT_EQ(record.arguments,
              (std::vector<std::string>{"-a", "two  words", "x\"y", "a\\", "b\\\\\\\\c", "", "in\"side", "tail\\"}));
    EXPECT_EQ(record.cwd, fs::canonical(install).string());
    // None of the descriptors the game holds may point to the marker file, whose path the helper
    // was given.
    for (const auto& target : record.descriptors) {
        EXPECT_EQ(target.find("leak-marker"), std::string::npos) << target;
    }
    // wait_until() returns false when its condition did not come true in time, so this passes if
    // the game is still running after 300 ms.
    EXPECT_FALSE(
        testing::wait_until([&] { return !testing::process_running(record.pid); }, std::chrono::milliseconds(300)))
        << "the game ended with the launcher's process group";
    ::kill(record.pid, SIGKILL);
    // Collects the killed game so that no dead process entry is left for the tests that follow.
    testing::reap(record.pid);
}
#endif

}  // namespace
}  // namespace tolvane
