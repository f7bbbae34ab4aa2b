// Starting, listing and ending real processes on Windows. Listing goes through a
// stand-in tasklist first on the PATH (Wine's own prints nothing); ending goes
// through the system's taskkill.
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/child_process_win32.h"
#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WindowsChild;

const fs::path HELPERS = path_from_utf8(TOLVANE_TEST_BIN_DIR);

fs::path helper(const char* name) {
    return HELPERS / (std::string(name) + ".exe");
}

size_t count_of(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

std::string unique(const std::string& stem) {
    return stem + "-" + std::to_string(::GetCurrentProcessId());
}

// The stand-in tasklist first on the PATH for the life of the object.
class StandInTasklist {
public:
    StandInTasklist()
        : _copied((fs::copy_file(helper("tasklist_standin"), _dir / "tasklist.exe"), true)),
          _path(L"PATH", _dir.path().native() + L";" + current_path()) {}

private:
    static std::wstring current_path() {
        std::wstring value(32767, L'\0');
        value.resize(::GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size())));
        return value;
    }
    TempDir _dir;
    bool _copied;
    testing::ScopedEnvironment _path;
};

// A job that ends its processes when the test lets go of it.
class Job {
public:
    explicit Job(bool breakaway_allowed) : _handle(::CreateJobObjectW(nullptr, nullptr)) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (breakaway_allowed ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
        ::SetInformationJobObject(_handle, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    ~Job() { close(); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    HANDLE get() const { return _handle; }
    void close() {
        if (_handle) {
            ::CloseHandle(_handle);
            _handle = nullptr;
        }
    }

private:
    HANDLE _handle;
};

TEST(SpawnDetached, StartsTheGameWithTheTextAppendedInItsFolderAndOutsideTheLaunchersJob) {
    struct Case {
        bool breakaway_allowed;
        bool outlives_the_job;
    };
    // A job that forbids breakaway refuses the first try; the game still starts.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.breakaway_allowed ? "breakaway allowed" : "breakaway forbidden");
        TempDir dir;
        const fs::path install = dir / path_from_utf8("游戏 文件夹");
        fs::create_directories(install);
        fs::copy_file(helper("recording_game"), install / "RustedWarfare.exe");
        const std::string raw_args = R"(-a  "two  words" x\"y "a\\" 地图 ""  "in""side" tail\)";

        Job job(c.breakaway_allowed);
        WindowsChild launcher(helper("launch_game_helper"),
                              L"\"" + dir.path().native() + L"\" RustedWarfare.exe " +
                                  std::filesystem::path(path_from_utf8(quote_windows_argument(raw_args))).native(),
                              job.get());
        const auto record = testing::read_game_record(install);

        EXPECT_EQ(record.command_line, "\"" + path_to_utf8(install / "RustedWarfare.exe") + "\" " + raw_args);
        EXPECT_EQ(record.arguments, split_windows_arguments(raw_args));
        EXPECT_EQ(path_from_utf8(record.cwd), install);
        job.close();  // ends the launcher and everything still in its job
        EXPECT_TRUE(testing::wait_until([&] { return !launcher.running(); }));
        EXPECT_EQ(testing::process_running(record.pid), c.outlives_the_job);
        testing::terminate_process(record.pid);
    }
}

TEST(SpawnDetached, EmptyTextGivesTheQuotedPathAloneAndAFailedStartSaysWhy) {
    TempDir dir;
    fs::copy_file(helper("recording_game"), dir / "Game.exe");
    spawn_detached(dir / "Game.exe", "", dir.path());
    const auto record = testing::read_game_record(dir.path());
    EXPECT_EQ(record.command_line, "\"" + path_to_utf8(dir / "Game.exe") + "\"");
    testing::terminate_process(record.pid);

    try {
        spawn_detached(dir / "Missing.exe", "", dir.path());
        ADD_FAILURE() << "started";
    } catch (const ProcessError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

TEST(ProcessCommands, ListAndEndProcessesByImageName) {
    StandInTasklist tasklist;
    TempDir dir;
    const std::string target = unique("Probe target") + ".exe";
    const std::string bystander = unique("Probe bystander") + ".exe";
    fs::copy_file(helper("recording_game"), dir / target);
    fs::copy_file(helper("recording_game"), dir / bystander);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "c");
    // The stand-in game writes its record into its working folder: give each its own.
    const fs::path original_folder = fs::current_path();
    ::SetCurrentDirectoryW((dir / "a").c_str());
    WindowsChild first(dir / target, L"");
    ::SetCurrentDirectoryW((dir / "b").c_str());
    WindowsChild second(dir / target, L"");
    ::SetCurrentDirectoryW((dir / "c").c_str());
    WindowsChild other(dir / bystander, L"");
    ::SetCurrentDirectoryW(original_folder.c_str());

    const auto names = running_image_names();
    EXPECT_EQ(count_of(names, target), 2u);
    EXPECT_EQ(count_of(names, bystander), 1u);

    const EndResult ended = end_processes_named(target);
    EXPECT_TRUE(ended.ended) << ended.detail;
    EXPECT_TRUE(testing::wait_until([&] { return !first.running() && !second.running(); }));
    EXPECT_TRUE(other.running());
    EXPECT_EQ(count_of(running_image_names(), target), 0u);

    // No process under the name: taskkill fails and says so on its last line.
    const EndResult missing = end_processes_named(unique("NoSuchProcess") + ".exe");
    EXPECT_FALSE(missing.ended);
    EXPECT_FALSE(missing.detail.empty());
    EXPECT_EQ(missing.detail.find('\n'), std::string::npos) << missing.detail;
}

constexpr std::chrono::milliseconds WAIT_TICK_SLACK{50};

TEST(ProcessCommands, ACommandThatNeverEndsIsCutOffWithWhatItStarted) {
    StandInTasklist tasklist;
    testing::ScopedEnvironment hang(L"TOLVANE_TASKLIST_HANG", L"1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(running_image_names(), ProcessError);
    const auto took = std::chrono::steady_clock::now() - start;
    // Not before the time-out; Windows counts a wait in timer ticks, so it may end a
    // fraction of a tick before the steady clock's reading of it.
    EXPECT_GE(took, PROCESS_COMMAND_TIMEOUT - WAIT_TICK_SLACK);
    // On time, although the stand-in's own child holds the output pipe open: a call
    // that waited for that pipe would never return. The bound leaves a loaded machine
    // under Wine room for its process starts.
    EXPECT_LT(took, 2 * PROCESS_COMMAND_TIMEOUT);
}

}  // namespace
}  // namespace tolvane::platform
