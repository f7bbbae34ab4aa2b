// The task table, the pipeline over several addresses, cancels and shutdown.
#include <gtest/gtest.h>

#include <thread>

#include "backend/downloader/download_manager.h"
#include "backend/downloader/path_lock.h"
#include "platform/platform.h"
#include "support/download_recorder.h"
#include "support/file_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace tolvane {
namespace {

using testing::DownloadRecorder;
using testing::FileServer;
using testing::LogCapture;
using testing::pattern_bytes;
using testing::RangeMode;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Members are destroyed in reverse order, so the manager must stay last: its workers end while the
// recorder, the server and the folder they use still exist. The "tmp" folder of dest is not
// created here, so the download has to create it.
class ManagerTest : public ::testing::Test {
protected:
    TempDir temp;
    std::filesystem::path dest = temp / "tmp" / "file.bin";
    FileServer server;
    LogCapture logs;
    DownloadRecorder events;
    DownloadManager manager{events.progress_callback(), events.status_callback()};
};

TEST(AddressList, SkipsEmptyAndPrimaryDuplicatesButKeepsRepeatedBackups) {
    // The primary address comes first and is not tried again as a backup, while a backup given
    // twice gets two tries.
    EXPECT_EQ(address_list("p", {"p", "", "b", "b"}), (std::vector<std::string>{"p", "b", "b"}));
    EXPECT_EQ(address_list("p", {}), (std::vector<std::string>{"p"}));
}

TEST_F(ManagerTest, NewManagerListsNothingAndIgnoresUnknownCancels) {
    EXPECT_EQ(manager.list_active(), Json::array());
    manager.cancel("nobody");
    // Canceling an unknown id neither throws nor leaves an entry behind.
    EXPECT_EQ(manager.get("nobody"), nullptr);
}

// The primary address breaks off after 3000 bytes; the backup is asked only for the rest.
TEST_F(ManagerTest, BackupAddressResumesWhereThePrimaryStopped) {
    const std::string body = pattern_bytes(10000);
    server.serve("/primary", body, {.cut_after = 3000});
    server.serve("/backup", body);
    SubmitOptions options;
    options.fallback_urls = {server.url("/backup")};
    manager.submit("t", server.url("/primary"), dest, options);

    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(server.requests_for("/backup").at(0).range, "bytes=3000-");
    EXPECT_EQ(read_file(dest), body);
    // One "downloading" is reported for each address tried. A failed address shows only in the log
    // as long as another one follows.
    EXPECT_EQ(events.status_texts("t"), (std::vector<std::string>{"downloading", "downloading", "completed"}));
    EXPECT_EQ(logs.matching("任务 t 下载失败（链路 1/2）").size(), 1u);
}

TEST_F(ManagerTest, BackupIgnoringTheRangeRestartsFromZero) {
    const std::string body = pattern_bytes(10000);
    server.serve("/primary", body, {.cut_after = 3000});
    // This server answers a range request with the whole body. Adding that to the 3000 bytes
    // already there would give a file of 13000, so the download must start over.
    server.serve("/backup", body, {.range = RangeMode::IGNORE});
    SubmitOptions options;
    options.fallback_urls = {server.url("/backup")};
    manager.submit("t", server.url("/primary"), dest, options);

    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(read_file(dest), body);
    // The count starts over with the file: 10000, not 13000.
    EXPECT_EQ(events.progress("t").back().downloaded, 10000);
}

TEST_F(ManagerTest, EveryAddressFailingLogsEachAndFailsWithTheLastError) {
    server.serve("/a", "x", {.error_status = 500});
    server.serve("/b", "x", {.error_status = 404});
    SubmitOptions options;
    // Of these three, the first repeats the primary and the second is empty. Two addresses remain,
    // hence the "1/2" and "2/2" in the log and the two requests.
    options.fallback_urls = {server.url("/a"), "", server.url("/b")};
    auto task = manager.submit("t", server.url("/a"), dest, options);

    const auto final = events.wait_final("t");
    EXPECT_EQ(final.status, "failed");
    EXPECT_EQ(final.error, std::optional<std::string>("服务器返回错误状态 HTTP 404"));
    EXPECT_EQ(task->error(), final.error);
    EXPECT_EQ(
        logs.matching("[WARNING] backend.downloader: 任务 t 下载失败（链路 1/2）：服务器返回错误状态 HTTP 500").size(),
        1u);
    EXPECT_EQ(logs.matching("任务 t 下载失败（链路 2/2）：服务器返回错误状态 HTTP 404").size(), 1u);
    EXPECT_EQ(logs.matching("[ERROR] backend.downloader: 任务 t 失败：服务器返回错误状态 HTTP 404").size(), 1u);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ManagerTest, SubmittingAnActiveTaskOnlyChangesItsLimit) {
    server.serve("/slow", pattern_bytes(100000), {.stall_after = 1000});
    auto first = manager.submit("game_install", server.url("/slow"), dest);
    // The transfer must be running before the second submit. The stalled body keeps the task
    // active until it is canceled.
    ASSERT_TRUE(server.wait_for_request("/slow"));

    SubmitOptions again;
    again.speed_limit_bps = 4096.0;
    again.extract_to = temp / "elsewhere";
    auto second = manager.submit("game_install", server.url("/other"), temp / "other.bin", again);
    // The same task comes back, and the address, the download file and the extraction folder of
    // the second submit are dropped. Only the speed limit is taken over.
    EXPECT_EQ(first, second);
    EXPECT_DOUBLE_EQ(first->speed_limit_bps(), 4096.0);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));

    manager.cancel("game_install");
    EXPECT_EQ(events.wait_final("game_install").status, "canceled");
}

TEST_F(ManagerTest, ResubmittingAFinishedIdReplacesItInPlace) {
    server.serve("/f", "hello");
    manager.submit("first", server.url("/f"), temp / "1.bin");
    events.wait_final("first");
    auto old_task = manager.get("first");
    manager.submit("second", server.url("/f"), temp / "2.bin");
    events.wait_final("second");

    // A file already at the download path is resumed, so it is removed to let the new task fetch
    // all 5 bytes.
    std::filesystem::remove(temp / "1.bin");
    SubmitOptions named;
    named.kind = "map";
    named.title = "冰封王座";
    auto new_task = manager.submit("first", server.url("/f"), temp / "1.bin", named);
    EXPECT_NE(old_task, new_task);
    // The recorder already has a final report for "first" from the earlier run, so the new task
    // itself is asked.
    while (new_task->status() != TaskStatus::COMPLETED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Json list = manager.list_active();
    ASSERT_EQ(list.size(), 2u);
    // The new task takes the old one's place in the list. Added at the end, it would come after
    // "second".
    EXPECT_EQ(list[0]["task_id"], "first");
    EXPECT_EQ(list[1]["task_id"], "second");
    std::vector<std::string> keys;
    for (const auto& [key, value] : list[0].items()) {
        keys.push_back(key);
    }
    // The order of the keys is compared too, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"task_id", "status", "downloaded", "total", "progress", "speed", "error",
                                              "kind", "title"}));
    EXPECT_EQ(list[0]["status"], "completed");
    // The replacement carries the names of its own submission; a task submitted without any has empty ones.
    EXPECT_EQ(list[0]["kind"], "map");
    EXPECT_EQ(list[0]["title"], "冰封王座");
    EXPECT_EQ(list[1]["kind"], "");
    EXPECT_EQ(list[1]["title"], "");
    EXPECT_EQ(list[0]["downloaded"], 5);
    EXPECT_EQ(list[0]["total"], 5);
    // Progress is a fraction, not a percentage: 5 of 5 bytes give 1.0.
    EXPECT_EQ(list[0]["progress"], 1.0);
    EXPECT_EQ(list[0]["error"], nullptr);
}

// The worker is held back at the download file's lock, so the cancel comes before its first test.
TEST_F(ManagerTest, CancelBeforeTheFirstTestMakesNoRequest) {
    std::atomic<bool> never{false};
    // Nothing else holds the lock yet, so this returns at once. It is kept until the test ends,
    // which means that the worker must notice the cancel while it is still waiting for the lock.
    auto held = PathLock::acquire(dest, never);
    server.serve("/f", "hello");
    manager.submit("t", server.url("/f"), dest);
    manager.cancel("t");
    const auto final = events.wait_final("t");
    EXPECT_EQ(final.status, "canceled");
    // A task canceled this early never reports "downloading".
    EXPECT_EQ(events.status_texts("t"), std::vector<std::string>{"canceled"});
    EXPECT_TRUE(server.requests().empty());
}

TEST(PathLockTest, OneFileByTheFileSystemsOwnNameRule) {
    const std::atomic<bool> give_up{true};  // a lock that is held refuses at once
    TempDir dir;
    const auto held = PathLock::acquire(dir / "Tank.tmp", give_up);
    ASSERT_TRUE(held);
    EXPECT_FALSE(PathLock::acquire(dir / "Tank.tmp", give_up));
    // A detour through ".." leads to the same file, so comparing the paths as written would not be
    // enough.
    EXPECT_FALSE(PathLock::acquire(dir / "sub" / ".." / "Tank.tmp", give_up));
#ifdef _WIN32  // "Tank" and "tank" name one file there
    EXPECT_FALSE(PathLock::acquire(dir / "tank.TMP", give_up));
#else
    EXPECT_TRUE(PathLock::acquire(dir / "tank.TMP", give_up));
#endif
}

TEST_F(ManagerTest, TasksSharingADownloadFileTakeTurns) {
    const std::string body = pattern_bytes(5000);
    server.serve("/stall", body, {.stall_after = 100});
    server.serve("/good", body);
    manager.submit("a", server.url("/stall"), dest);
    ASSERT_TRUE(server.wait_for_request("/stall"));
    manager.submit("b", server.url("/good"), dest);
    // Gives b time to send a request if it did not wait. Without the pause, the check below could
    // pass just because b had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(server.requests_for("/good").empty());  // b waits for a to release the file

    manager.cancel("a");
    EXPECT_EQ(events.wait_final("a").status, "canceled");
    EXPECT_EQ(events.wait_final("b").status, "completed");
    // Both addresses serve the same body, so the result is the same whether b starts over or goes
    // on from the bytes a left.
    EXPECT_EQ(read_file(dest), body);
}

// A cancel that comes with the final report: the archive is not unpacked, while a
// mod or map is still placed.
TEST_F(ManagerTest, CancelAfterTheLastPieceStopsExtractionButNotPlacement) {
    testing::write_zip(temp / "served.zip", {{"game.exe", "binary"}});
    server.serve("/game.zip", read_file(temp / "served.zip"));
    const std::string mod_file = testing::zip_bytes({{"mod-info.txt", "title: m"}});
    server.serve("/m.rwmod", mod_file);
    // The cancel comes from inside the progress callback, so cancel() must work while the manager
    // is in the middle of a report.
    events.on_progress([&](const testing::ProgressReport& report) { manager.cancel(report.task_id); });

    SubmitOptions game;
    game.extract_to = temp / "game";
    manager.submit("game_install", server.url("/game.zip"), temp / "kel.zip", game);
    EXPECT_EQ(events.wait_final("game_install").status, "canceled");
    EXPECT_FALSE(std::filesystem::exists(temp / "game" / "game.exe"));

    SubmitOptions mod;
    mod.store_to = temp / "mods" / "m.rwmod";
    mod.accept_ext = ".rwmod";
    // With store_to set, extract_to has no effect: the mod is placed as a file and this folder is
    // never created.
    mod.extract_to = temp / "ignored";
    manager.submit("mod_1", server.url("/m.rwmod"), temp / "m.tmp", mod);
    EXPECT_EQ(events.wait_final("mod_1").status, "completed");
    EXPECT_EQ(read_file(temp / "mods" / "m.rwmod"), mod_file);
    EXPECT_FALSE(std::filesystem::exists(temp / "ignored"));
}

// Unpacking a mod folder is an extraction too: a cancel that comes after the last
// piece stops it, nothing of the mod is placed, and the complete download stays.
TEST_F(ManagerTest, CancelAfterTheLastPieceStopsAModFolderUnpack) {
    // Both members lie under the one top folder "Tank", so this archive has to be unpacked as a
    // mod folder, unlike a .rwmod file, which is placed as it is.
    server.serve("/Tank.zip", testing::zip_bytes({{"Tank/mod-info.txt", "title: Tank"}, {"Tank/a.ini", "[core]"}}));
    events.on_progress([&](const testing::ProgressReport& report) { manager.cancel(report.task_id); });

    SubmitOptions mod;
    mod.store_to = temp / "mods" / "Tank.rwmod";
    mod.accept_ext = ".rwmod";
    manager.submit("mod_1", server.url("/Tank.zip"), temp / "tmp" / "Tank.tmp", mod);
    EXPECT_EQ(events.wait_final("mod_1").status, "canceled");
    EXPECT_FALSE(std::filesystem::exists(temp / "mods" / "Tank"));
    // The folder beside the download that carries its name plus ".unpack" must not remain after
    // the cancel.
    EXPECT_FALSE(std::filesystem::exists(temp / "tmp" / "Tank.tmp.unpack"));
    EXPECT_TRUE(std::filesystem::exists(temp / "tmp" / "Tank.tmp"));
}

// Without a length only the end of the transfer shows that the body is complete.
// The server holds that end back until the cancel has come, right after the last
// (and only) piece was written: the mod is still placed.
TEST_F(ManagerTest, CancelAfterTheLastPieceOfABodyWithoutLengthStillPlacesTheMod) {
    // A mod of exactly one piece: a stored member pads it out.
    const auto mod_padded_by = [](size_t padding) {
        return testing::zip_bytes({{"mod-info.txt", "title: m"}, {"pad.bin", std::string(padding, 'p'), {}, false}});
    };
    // The padding is what an archive without any lacks to fill a piece: with a piece of 1000 bytes
    // and an empty archive of 250 it would be 750.
    const std::string body = mod_padded_by(CHUNK_SIZE - mod_padded_by(0).size());
    ASSERT_EQ(body.size(), CHUNK_SIZE);
    // Shared by the server and the callback, so the flag lives as long as either of them still
    // uses it.
    auto release_end = std::make_shared<std::atomic<bool>>(false);
    server.serve("/m.rwmod", body, {.omit_length = true, .hold_end = release_end});
    events.on_progress([&](const testing::ProgressReport& report) {
        if (report.downloaded == static_cast<long long>(CHUNK_SIZE)) {
            // The cancel must come before the release. The other way round, the transfer could end
            // and the task complete before the cancel arrived, and the test would show nothing.
            manager.cancel(report.task_id);
            release_end->store(true);
        }
    });

    SubmitOptions mod;
    mod.store_to = temp / "mods" / "m.rwmod";
    mod.accept_ext = ".rwmod";
    manager.submit("mod_1", server.url("/m.rwmod"), temp / "m.tmp", mod);
    EXPECT_EQ(events.wait_final("mod_1").status, "completed");
    EXPECT_EQ(read_file(temp / "mods" / "m.rwmod"), body);
}

TEST_F(ManagerTest, WithoutAStepTheDownloadStaysAndTheLogsSayWhatHappened) {
    server.serve("/f", "content");
    // Without store_to or extract_to no step follows the transfer, so the file stays at the
    // download path.
    manager.submit("t", server.url("/f"), dest);
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(read_file(dest), "content");
    EXPECT_TRUE(logs.contains("[DEBUG] backend.downloader: 任务 t 开始下载：" + server.url("/f")));
    // The completion line follows the completed status.
    const std::string done = "[INFO] backend.downloader: 任务 t 完成（" + platform::path_to_utf8(dest) + "）";
    // Waits up to 5 seconds (500 times 10 ms), because wait_final() may return before the line is
    // logged.
    for (int i = 0; i < 500 && !logs.contains(done); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logs.contains(done));
}

TEST(ManagerShutdown, DestroyingTheManagerStopsRunningWorkersAndSilencesThem) {
    TempDir temp;
    FileServer server;
    DownloadRecorder events;
    server.serve("/stall", pattern_bytes(100000), {.stall_after = 100});
    // Declared outside the block so that the task can still be asked for its status once the
    // manager is gone.
    std::shared_ptr<DownloadTask> task;
    {
        // Leaving the block destroys the manager in the middle of a transfer. The stalled body
        // would never end by itself, so the destructor has to stop the worker.
        DownloadManager manager{events.progress_callback(), events.status_callback()};
        task = manager.submit("t", server.url("/stall"), temp / "f.bin");
        ASSERT_TRUE(server.wait_for_request("/stall"));
    }
    // Read without waiting: the destructor must not return before the worker has stopped.
    EXPECT_EQ(task->status(), TaskStatus::CANCELED);
    // The task does become CANCELED, but no callback reports it. A receiver may be on its way out
    // together with the manager, so nothing is sent once shutdown has begun.
    EXPECT_EQ(events.status_texts("t"), std::vector<std::string>{"downloading"});
}

}  // namespace
}  // namespace tolvane
