// Two launchers (here: two real processes of the download helper) never write one
// download, nor unpack into one folder, at the same time.
#include <gtest/gtest.h>

#include <future>
#include <list>

#include "backend/downloader/download_manager.h"
#include "platform/platform.h"
#include "support/download_recorder.h"
#include "support/file_server.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace tolvane {
namespace {

using testing::FileServer;
using testing::HelperRun;
using testing::pattern_bytes;
using testing::read_file;
using testing::run_helper;
using testing::TempDir;

constexpr const char* HELD_TEXT = "另一个启动器正在下载此文件";

class OtherLaunchersTest : public ::testing::Test {
protected:
    // A test that stops early still lets its children end.
    ~OtherLaunchersTest() override { finish_body(); }

    // Runs the download helper to its end on a thread of its own.
    std::future<HelperRun>& start_child(const std::vector<std::string>& arguments) {
        _children.push_back(
            std::async(std::launch::async, [arguments] { return run_helper("download_child", arguments); }));
        return _children.back();
    }

    // A body whose end waits for finish_body(), so that the first process still
    // holds the file while the second comes.
    void serve_held(const std::string& path, const std::string& body) {
        server.serve(path, body, {.omit_length = true, .hold_end = _release});
    }
    void finish_body() { _release->store(true); }

    TempDir temp;
    FileServer server;

private:
    std::shared_ptr<std::atomic<bool>> _release = std::make_shared<std::atomic<bool>>(false);
    std::list<std::future<HelperRun>> _children;
};

TEST_F(OtherLaunchersTest, OneProcessWritesAFileTheOtherFailsAtOnce) {
    const std::string body = pattern_bytes(400000);
    serve_held("/m.rwmod", body);
    const auto dest = temp / "_kel_tmp" / "mod_0123456789.tmp";
    const std::vector<std::string> arguments{server.url("/m.rwmod"), platform::path_to_utf8(dest)};

    auto& first = start_child(arguments);
    ASSERT_TRUE(server.wait_for_request("/m.rwmod", std::chrono::seconds(30)));
    const HelperRun second = run_helper("download_child", arguments);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_NE(second.error_output.find(HELD_TEXT), std::string::npos) << second.error_output;
    finish_body();

    EXPECT_EQ(first.get().exit_status, 0);
    EXPECT_EQ(server.requests_for("/m.rwmod").size(), 1u);  // the second never asked
    EXPECT_EQ(read_file(dest), body);
    EXPECT_FALSE(std::filesystem::exists(download_lock_file(dest)));
}

TEST_F(OtherLaunchersTest, OneProcessDownloadsAndUnpacksTheGameTheOtherLeavesBoth) {
    testing::write_zip(temp / "served.zip", {{"RustedWarfare.exe", pattern_bytes(300000)}, {"units/a.txt", "a"}});
    const std::string archive = read_file(temp / "served.zip");
    serve_held("/game.zip", archive);
    const auto dest = temp / "_kel_tmp" / "kel.zip";
    const auto root = temp / "RustedWarfare";
    const std::vector<std::string> arguments{server.url("/game.zip"), platform::path_to_utf8(dest),
                                             platform::path_to_utf8(root)};

    auto& first = start_child(arguments);
    ASSERT_TRUE(server.wait_for_request("/game.zip", std::chrono::seconds(30)));
    const HelperRun second = run_helper("download_child", arguments);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_NE(second.error_output.find(HELD_TEXT), std::string::npos) << second.error_output;
    finish_body();

    EXPECT_EQ(first.get().exit_status, 0);
    EXPECT_EQ(server.requests_for("/game.zip").size(), 1u);
    EXPECT_EQ(read_file(dest), archive);
    EXPECT_EQ(read_file(root / "RustedWarfare.exe"), pattern_bytes(300000));
    EXPECT_EQ(read_file(root / "units" / "a.txt"), "a");
}

// Two copies of the launcher with their own downloads of the game, one install
// folder: while one unpacks there, the other fails before unpacking anything and
// keeps its download, which the next try unpacks without fetching it again.
TEST_F(OtherLaunchersTest, AFolderBeingUnpackedByAnotherProcessIsLeftAlone) {
    testing::write_zip(temp / "served.zip", {{"game.exe", "binary"}});
    const std::string archive = read_file(temp / "served.zip");
    server.serve("/game.zip", archive);
    const auto dest = temp / "copy2" / "kel.zip";
    const auto root = temp / "RustedWarfare";
    std::filesystem::create_directories(root);
    const std::vector<std::string> arguments{server.url("/game.zip"), platform::path_to_utf8(dest),
                                             platform::path_to_utf8(root)};
    {
        // This test process stands for the launcher that is unpacking.
        const auto unpacking = platform::ProcessFileLock::try_acquire(unpack_lock_file(root));
        ASSERT_TRUE(unpacking);
        const HelperRun refused = run_helper("download_child", arguments);
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_NE(refused.error_output.find(HELD_TEXT), std::string::npos) << refused.error_output;
        EXPECT_FALSE(std::filesystem::exists(root / "game.exe"));
        EXPECT_EQ(read_file(dest), archive);
    }
    const HelperRun later = run_helper("download_child", arguments);
    EXPECT_EQ(later.exit_status, 0) << later.error_output;
    EXPECT_EQ(read_file(root / "game.exe"), "binary");
    EXPECT_EQ(server.requests_for("/game.zip").size(), 2u);
    EXPECT_EQ(server.requests_for("/game.zip").back().range, "bytes=" + std::to_string(archive.size()) + "-");
}

TEST(ProcessFileLockTest, OneHolderAtATimeAndNoTraceOnceReleased) {
    TempDir temp;
    const auto lock_file = temp / "kel.zip.lock";
    {
        auto held = platform::ProcessFileLock::try_acquire(lock_file);
        ASSERT_TRUE(held);
        EXPECT_FALSE(platform::ProcessFileLock::try_acquire(lock_file));
        const auto moved = std::move(*held);
        held.reset();  // a moved-from lock releases nothing
        EXPECT_FALSE(platform::ProcessFileLock::try_acquire(lock_file));
    }
    EXPECT_FALSE(std::filesystem::exists(lock_file));
    EXPECT_TRUE(platform::ProcessFileLock::try_acquire(lock_file));
    EXPECT_THROW(platform::ProcessFileLock::try_acquire(temp / "missing" / "x.lock"), std::system_error);
}

}  // namespace
}  // namespace tolvane
