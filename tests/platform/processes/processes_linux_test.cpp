// Starting, listing and ending real processes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_processes.h"

namespace tolvane::platform {
namespace {

using testing::ChildProcess;
using testing::TempDir;

constexpr const char* SLEEP = "/bin/sleep";

// The test's own process id keeps the names apart from those of another test run on the same
// machine, whose processes would otherwise be counted or ended too.
std::string unique(const std::string& stem) {
    return stem + "-" + std::to_string(::getpid());
}

size_t count_of(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// Sets PATH for one test and puts the old one back.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        // The value is copied before setenv runs, because that call may invalidate the pointer
        // from getenv.
        if (const char* old = std::getenv("PATH")) {
            _old = old;
        }
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (_old) {
            ::setenv("PATH", _old->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    // Empty means that PATH was not set at all, which differs from a PATH set to an empty string.
    std::optional<std::string> _old;
};

TEST(RunningImageNames, NamesEachProcessByTheLastElementOfItsProgramPath) {
    TempDir dir;
    const std::string game_like = unique("Probe -64") + ".exe";
    // A copy of sleep under a unique name gives a process with that name, and its argument ends it
    // after 30 seconds if a test fails to.
    testing::copy_program(SLEEP, dir / game_like);
    ChildProcess first(dir / game_like, {(dir / game_like).string(), "30"});
    ChildProcess second(dir / game_like, {(dir / game_like).string(), "30"});
    // A program run through Wine shows its Windows path as its program path.
    const std::string windows_name = unique("WinProbe") + ".exe";
    // The program file is still /bin/sleep; only the first argument holds the Windows path. The
    // expected name is what follows its last backslash.
    ChildProcess wine_style(SLEEP, {"C:\\Games\\Rusted Warfare\\" + windows_name, "30"});
    // A script started through its "#!" line is named after the script, not its interpreter.
    const std::string script_name = unique("ScriptProbe") + ".exe";
    testing::write_file(dir / script_name, "#!/bin/sh\nsleep 30\n");
    std::filesystem::permissions(dir / script_name, std::filesystem::perms::owner_all);
    ChildProcess script(dir / script_name, {(dir / script_name).string()});
    // A zombie runs nothing any more.
    const std::string zombie_name = unique("ZombieProbe");
    testing::copy_program("/bin/true", dir / zombie_name);
    ChildProcess zombie(dir / zombie_name, {(dir / zombie_name).string()});
    // The list below must be taken after this program has finished, or its name could rightly
    // appear there.
    ASSERT_TRUE(testing::wait_until([&] { return !testing::process_running(zombie.pid()); }));

    const auto names = running_image_names();
    EXPECT_EQ(count_of(names, game_like), 2u);
    EXPECT_EQ(count_of(names, windows_name), 1u);
    // The script is looked up in a fresh list at each try, while the other names are checked
    // against the one list taken above.
    EXPECT_TRUE(testing::wait_until([&] { return count_of(running_image_names(), script_name) == 1; }));
    EXPECT_EQ(count_of(names, zombie_name), 0u);
}

TEST(EndProcessesNamed, EndsEveryProcessUnderTheNameAndNoOther) {
    TempDir dir;
    const std::string target = unique("Probe target") + ".exe";
    const std::string bystander = unique("Probe bystander") + ".exe";
    testing::copy_program(SLEEP, dir / target);
    testing::copy_program(SLEEP, dir / bystander);
    ChildProcess first(dir / target, {(dir / target).string(), "30"});
    ChildProcess second(dir / target, {(dir / target).string(), "30"});
    ChildProcess other(dir / bystander, {(dir / bystander).string(), "30"});
    // Both copies must be visible first; one that was still starting could be missed by the call
    // below.
    ASSERT_TRUE(testing::wait_until([&] { return count_of(running_image_names(), target) == 2; }));

    const EndResult result = end_processes_named(target);

    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.detail, "");
    // There is no waiting here: the processes must be gone by the time end_processes_named
    // returns.
    EXPECT_FALSE(testing::process_running(first.pid()));
    EXPECT_FALSE(testing::process_running(second.pid()));
    EXPECT_TRUE(testing::process_running(other.pid()));
}

TEST(EndProcessesNamed, NameWithoutProcessesCountsAsEnded) {
    // With nothing to end, the wanted state already holds, so this is a success and not an error.
    const EndResult result = end_processes_named(unique("NoSuchProcess") + ".exe");
    EXPECT_TRUE(result.ended);
}

TEST(EndProcessesNamed, RefusedSignalFailsWithTheSystemMessage) {
    // Only root can start the target as one user and switch the attempt to another.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the attempt as another user";
    }
    TempDir dir;
    // The attempt creates its report in this folder after it has become "nobody", so everyone
    // needs write access.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    const std::string target = unique("Probe protected") + ".exe";
    testing::copy_program(SLEEP, dir / target);
    ChildProcess protected_process(dir / target, {(dir / target).string(), "30"});
    ASSERT_TRUE(testing::wait_until([&] { return count_of(running_image_names(), target) == 1; }));

    const auto report = dir / "report";
    // run_as_nobody gives up its rights and then replaces itself with end_processes_report, which
    // gets the target's name and the report path. The target runs as root, so the system refuses
    // the signal.
    ChildProcess attempt(TOLVANE_TEST_BIN_DIR "/run_as_nobody",
                         {"run_as_nobody", TOLVANE_TEST_BIN_DIR "/end_processes_report", target, report.string()});
    // Status 0 says only that the report was written; whether the target was ended stands in the
    // report itself.
    ASSERT_EQ(attempt.wait(), 0);

    EXPECT_EQ(testing::read_file(report), "ended=0\ndetail=Operation not permitted\n");
    EXPECT_TRUE(testing::process_running(protected_process.pid()));
}

TEST(SpawnDetached, RunsTheProgramInItsFolderWithSplitArgumentsAndNoInheritedDescriptors) {
    testing::adopt_orphans();
    TempDir dir;
    const auto game_dir = dir / "Game Folder";
    std::filesystem::create_directories(game_dir);
    testing::write_recording_script(game_dir / "game.sh");
    const auto marker = dir / "leak-marker";
    testing::write_file(marker, "");
    const int leaked = ::open(marker.c_str(), O_RDONLY);  // inheritable on purpose
    ASSERT_GE(leaked, 0);

    // The quotes keep both blanks inside "two  words", and the escaped quote in the last argument
    // arrives as a plain character.
    spawn_detached(game_dir / "game.sh", R"(-x "two  words" a\"b)", game_dir);
    ::close(leaked);

    const auto record = testing::read_script_record(game_dir);
    EXPECT_EQ(record.cwd, std::filesystem::canonical(game_dir).string());
    EXPECT_EQ(record.arguments, (std::vector<std::string>{"-x", "two  words", "a\"b"}));
    for (const auto& target : record.descriptors) {
        EXPECT_EQ(target.find("leak-marker"), std::string::npos) << target;
    }
    // With its own session and process group, the game is not hit by a signal sent to the group of
    // the process that started it.
    EXPECT_NE(::getsid(record.pid), ::getsid(0));
    EXPECT_NE(::getpgid(record.pid), ::getpgid(0));
    ::kill(record.pid, SIGKILL);
    // A killed process stays in the process table until its parent collects it.
    testing::reap(record.pid);
}

TEST(SpawnDetached, StartsAWindowsExecutableThroughWine) {
    testing::adopt_orphans();
    TempDir dir;
    const auto tools = dir / "bin";
    const auto game_dir = dir / "game";
    std::filesystem::create_directories(tools);
    std::filesystem::create_directories(game_dir);
    // A stand-in for wine that records how it was called.
    testing::write_recording_script(tools / "wine");
    // The length is given because the data ends in a zero byte, which would otherwise end the
    // string after three bytes.
    testing::write_file(game_dir / "Game.exe", std::string("MZ\x90\0", 4));
    // "wine" is in the second entry, so the search must go on past a relative entry that does not
    // have it. The system folders stay in for the commands that the script runs.
    ScopedPath path("relative/bin:" + tools.string() + ":/usr/bin:/bin");

    spawn_detached(game_dir / "Game.exe", R"(-a "b c")", game_dir);

    const auto record = testing::read_script_record(game_dir);
    // Wine gets the full path of the executable first and then the split arguments.
    EXPECT_EQ(record.arguments, (std::vector<std::string>{(game_dir / "Game.exe").string(), "-a", "b c"}));
    EXPECT_EQ(record.cwd, std::filesystem::canonical(game_dir).string());
    ::kill(record.pid, SIGKILL);
    testing::reap(record.pid);
}

TEST(SpawnDetached, ReportsWhyAStartFails) {
    TempDir dir;
    testing::write_file(dir / "Game.exe", "MZ");
    testing::write_file(dir / "not-executable", "#!/bin/sh\n");
    // Without an execute bit, even root cannot run the file, so this case fails for every user.
    std::filesystem::permissions(dir / "not-executable", std::filesystem::perms(0644));
    testing::write_recording_script(dir / "game.sh");

    struct Case {
        std::filesystem::path program;
        std::filesystem::path working_dir;
        std::string path_variable;
        std::string message;
    };
    // Each case has one cause. Game.exe gets a PATH whose only folder holds no "wine", the second
    // program may not be executed, and game.sh could run but its working folder does not exist.
    const Case cases[] = {
        {dir / "Game.exe", dir.path(), dir.path().string(), "需要安装 Wine 才能在 Linux 上运行 Windows 版游戏"},
        {dir / "not-executable", dir.path(), "/usr/bin:/bin", "Permission denied"},
        {dir / "game.sh", dir / "missing", "/usr/bin:/bin", "No such file or directory"},
    };
    for (const auto& c : cases) {
        // Lives for one round, so each case starts from the original PATH.
        ScopedPath path(c.path_variable);
        try {
            spawn_detached(c.program, "", c.working_dir);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.program << " started";
        } catch (const ProcessError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.program;
        }
    }
    // game.sh must not have run in this folder in place of the missing one, which its record would
    // show.
    EXPECT_FALSE(std::filesystem::exists(dir / "record"));
}

}  // namespace
}  // namespace tolvane::platform
