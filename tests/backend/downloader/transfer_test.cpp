// One transfer attempt against a real loopback server: resume, restarts, 416,
// missing lengths, pieces, cancel, redirects and encodings.
#include <gtest/gtest.h>

#include <thread>

#include "backend/common/curl.h"
#include "backend/downloader/download_manager.h"
#include "backend/downloader/transfer_pacer.h"
#include "support/download_recorder.h"
#include "support/file_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvane {
namespace {

using testing::DownloadRecorder;
using testing::FileServer;
using testing::pattern_bytes;
using testing::RangeMode;
using testing::read_file;
using testing::ServeOptions;
using testing::TempDir;
using testing::write_file;

// Members are destroyed in reverse order of declaration, so the manager goes first, while the
// recorder whose callbacks it holds, the server and the temporary folder still exist. Keep
// `manager` last when adding members.
class TransferTest : public ::testing::Test {
protected:
    // Submits under the fixed id "t", which is the key the tests then use to ask the recorder for
    // events. The returned task can still be running, so a test waits with `wait_final("t")`
    // before it looks at the file or the final counts.
    std::shared_ptr<DownloadTask> fetch(const std::string& path, double limit = 0.0) {
        SubmitOptions options;
        options.speed_limit_bps = limit;
        return manager.submit("t", server.url(path), dest, options);
    }

    TempDir temp;
    std::filesystem::path dest = temp / "tmp" / "file.bin";
    FileServer server;
    DownloadRecorder events;
    DownloadManager manager{events.progress_callback(), events.status_callback()};
};

// Revocation is checked where it can be; on Windows an unreachable revocation server
// no longer fails every request. Every transfer test sets these options, so the
// libcurl in use must accept them.
TEST(TlsOptions, CertificatesStayVerifiedAndRevocationIsBestEffortOnWindows) {
    // The flag would switch revocation checks off altogether, so its bit has to be clear on every
    // platform.
    EXPECT_EQ(curl::TLS_OPTIONS & CURLSSLOPT_NO_REVOKE, 0);
#ifdef _WIN32
    EXPECT_EQ(curl::TLS_OPTIONS & CURLSSLOPT_REVOKE_BEST_EFFORT, CURLSSLOPT_REVOKE_BEST_EFFORT);
#endif
}

// The 100 bytes on disk are a true prefix of the body, so the request starts at offset 100 and the
// answer carries the other 400. The total must come out as 500: the length of the partial answer
// alone would give 400.
TEST_F(TransferTest, ResumesWith206AndTakesTheTotalFromContentRange) {
    const std::string body = pattern_bytes(500);
    server.serve("/f", body);
    write_file(dest, body.substr(0, 100));

    auto task = fetch("/f");
    EXPECT_EQ(events.wait_final("t").status, "completed");

    const auto requests = server.requests_for("/f");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=100-");
    EXPECT_EQ(requests[0].user_agent, curl::BROWSER_USER_AGENT);
    EXPECT_EQ(read_file(dest), body);
    EXPECT_EQ(task->total_size(), 500);
    EXPECT_EQ(task->downloaded(), 500);
    EXPECT_DOUBLE_EQ(task->progress(), 1.0);
    // A transfer that completes normally ends with its speed at zero, unlike the 416 case below,
    // which leaves the speed alone.
    EXPECT_DOUBLE_EQ(task->speed_bps(), 0.0);
    // The whole list is compared, so a repeated or additional status fails the test too.
    EXPECT_EQ(events.status_texts("t"), (std::vector<std::string>{"downloading", "completed"}));
}

// A total of 0 stands for unknown. The count still reaches 500, 100 bytes from disk plus 400
// received, but without a total there is nothing to divide by and the progress stays at 0.0.
TEST_F(TransferTest, ContentRangeWithoutTotalLeavesTheTotalUnknown) {
    const std::string body = pattern_bytes(500);
    server.serve("/f", body, {.range = RangeMode::NO_TOTAL});
    write_file(dest, body.substr(0, 100));

    auto task = fetch("/f");
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(read_file(dest), body);
    EXPECT_EQ(task->total_size(), 0);
    EXPECT_EQ(task->downloaded(), 500);
    EXPECT_DOUBLE_EQ(task->progress(), 0.0);
}

// The server answers the range request with the whole body. The 100 old bytes are 'x' and no part
// of the body, so appending would leave 200100 wrong bytes instead of 200000 right ones.
TEST_F(TransferTest, ServerIgnoringTheRangeRestartsTheFileFromZero) {
    const std::string body = pattern_bytes(200000);
    server.serve("/f", body, {.range = RangeMode::IGNORE});
    write_file(dest, std::string(100, 'x'));

    auto task = fetch("/f");
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(read_file(dest), body);
    const auto reports = events.progress("t");
    // One report belongs to the first piece and another to the end. The size check also has to
    // stop the test before `front()` and `back()` touch an empty vector.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().downloaded, static_cast<long long>(CHUNK_SIZE));  // counted from 0
    EXPECT_EQ(reports.back().downloaded, 200000);
    EXPECT_EQ(reports.back().total, 200000);
}

// All 300 bytes are already on disk, so a range that starts at 300 has nothing left to deliver.
// The 416 answer therefore counts as completion, with both numbers of the single report at 300.
TEST_F(TransferTest, AnswerOf416LeavesTheFileAndReportsOnce) {
    const std::string body = pattern_bytes(300);
    server.serve("/f", body, {.range = RangeMode::ALWAYS_416});
    write_file(dest, body);

    auto task = fetch("/f");
    // A value that no measurement would produce here: finding it again at the end shows that this
    // path does not write the speed, not even the usual reset to 0.0.
    task->set_speed_bps(12.5);  // must stay as it is
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(read_file(dest), body);
    const auto reports = events.progress("t");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].downloaded, 300);
    EXPECT_EQ(reports[0].total, 300);
    EXPECT_DOUBLE_EQ(task->speed_bps(), 12.5);
}

// Without a length the total stays 0 in each report, while the byte count goes on to the full
// 150000.
TEST_F(TransferTest, NoLengthStillCountsAndReports) {
    const std::string body = pattern_bytes(150000);
    server.serve("/f", body, {.omit_length = true});

    auto task = fetch("/f");
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(server.requests_for("/f").at(0).range, "");  // nothing on disk: no range asked
    EXPECT_EQ(read_file(dest), body);
    const auto reports = events.progress("t");
    // Without this check the loop below would pass on an empty list, and `back()` would be
    // undefined.
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports) {
        EXPECT_EQ(report.total, 0);
    }
    EXPECT_EQ(reports.back().downloaded, 150000);
    EXPECT_DOUBLE_EQ(task->progress(), 0.0);
}

// No piece is ever written for an empty body, so truncating the five stale bytes cannot depend on
// a first write. The one report comes from the end of the transfer.
TEST_F(TransferTest, EmptyBodyTruncatesTheFileAndReportsOnce) {
    server.serve("/f", "", {.range = RangeMode::IGNORE});
    write_file(dest, "stale");

    fetch("/f");
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(read_file(dest), "");
    const auto reports = events.progress("t");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].downloaded, 0);
}

// The expected sizes fit a quarter of the limit, held between 8192 and 65536: 100000 gives 25000,
// 10000 would give 2500 and is raised to 8192, 1000000 would give 250000 and is cut to 65536. Zero
// and negative limits mean no limit and get the largest piece.
TEST(PieceSize, FollowsTheLimit) {
    EXPECT_EQ(piece_size_for(0.0), 65536u);
    EXPECT_EQ(piece_size_for(-5.0), 65536u);
    EXPECT_EQ(piece_size_for(10000.0), 8192u);
    EXPECT_EQ(piece_size_for(100000.0), 25000u);
    EXPECT_EQ(piece_size_for(1000000.0), 65536u);
}

// The first piece always reports; cancelling from that report stops the next piece
// before it is written, so the file holds exactly one piece, whatever sizes the
// server's writes had.
TEST_F(TransferTest, PiecesHaveTheLimitsSizeAndCancelKeepsExactlyTheWrittenOnes) {
    const std::string body = pattern_bytes(400000);
    // None of the piece sizes is a multiple of 3001, so each piece has to be put together from
    // several server writes and cut in the middle of one: 8192 bytes take two whole writes and
    // 2190 bytes of a third.
    server.serve("/f", body, {.trickle_bytes = 3001, .trickle_tick = std::chrono::milliseconds(0)});
    for (const auto& [limit, piece] : std::vector<std::pair<double, long long>>{
             {0.0, 65536}, {10000.0, 8192}, {100000.0, 25000}, {1000000.0, 65536}}) {
        SCOPED_TRACE(limit);
        // The round before left a partial file. If it stayed, this round would resume after it and
        // the count would not begin at zero.
        std::filesystem::remove(dest);
        // The recorder is shared by all rounds, so each limit gets an id of its own, such as
        // "t10000", to keep the events apart.
        const std::string id = "t" + std::to_string(static_cast<long long>(limit));
        // The handler cancels from inside a progress report, so the manager has to accept that
        // call while it is reporting. It holds `id` by reference, which is why the round must wait
        // for the final status before `id` goes out of scope.
        events.on_progress([&](const testing::ProgressReport& report) {
            if (report.task_id == id) {
                manager.cancel(id);
            }
        });
        SubmitOptions options;
        options.speed_limit_bps = limit;
        manager.submit(id, server.url("/f"), dest, options);

        const auto final = events.wait_final(id);
        EXPECT_EQ(final.status, "canceled");
        EXPECT_EQ(final.error, std::optional<std::string>("用户取消"));
        const auto reports = events.progress(id);
        ASSERT_EQ(reports.size(), 1u);  // no final report after a cancel
        EXPECT_EQ(reports[0].downloaded, piece);
        EXPECT_EQ(read_file(dest), body.substr(0, static_cast<size_t>(piece)));
    }
}

// After 1000 bytes the server goes quiet, so no incoming data can give the transfer an occasion to
// notice the cancel. It is tried with and without a known length because the body is framed
// differently in the two cases.
TEST_F(TransferTest, CancelEndsATransferThatWaitsForData) {
    for (const bool omit_length : {false, true}) {
        SCOPED_TRACE(omit_length ? "without length" : "with length");
        const std::string path = omit_length ? "/chunked" : "/f";
        const std::string id = "t" + path;
        server.serve(path, pattern_bytes(100000), {.omit_length = omit_length, .stall_after = 1000});
        // The id contains the slash of the path, so `substr(2)` drops "t/" to get a plain file
        // name: "t/chunked" becomes "chunked.bin".
        manager.submit(id, server.url(path), temp / (id.substr(2) + ".bin"));
        ASSERT_TRUE(server.wait_for_request(path));
        // The request having arrived says nothing about the client. The pause lets it take in the
        // 1000 bytes and settle into waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        manager.cancel(id);
        const auto final = events.wait_final(id, std::chrono::seconds(10));
        EXPECT_EQ(final.status, "canceled");
        EXPECT_EQ(final.error, std::optional<std::string>("用户取消"));
    }
}

// At 100 bytes per second the first piece of 8192 bytes is followed by a pause of
// over a minute; a cancel must not wait for its end.
TEST_F(TransferTest, CancelEndsAThrottlePause) {
    server.serve("/f", pattern_bytes(100000));
    fetch("/f", 100.0);
    ASSERT_TRUE(server.wait_for_request("/f"));
    // The first piece is on disk: the throttle now pauses the transfer for a minute.
    ASSERT_TRUE(testing::wait_until([&] {
        // Until the file exists, this overload sets `error` and returns the largest unsigned
        // value, which is not 8192, so the polling goes on. The overload without an error code
        // would throw.
        std::error_code error;
        return std::filesystem::file_size(dest, error) == 8192u;
    }));
    manager.cancel("t");
    const auto final = events.wait_final("t", std::chrono::seconds(10));
    EXPECT_EQ(final.status, "canceled");
    // Still one piece: the cancel ends the pause without letting the next piece be written.
    EXPECT_EQ(read_file(dest).size(), 8192u);
}

// Builds its own objects instead of using the fixture, since the limits are given to the manager's
// constructor. The stall time of 2 seconds keeps the test short.
TEST(TransferLimitsTest, NoDataForTheStallTimeFails) {
    TempDir temp;
    FileServer server;
    DownloadRecorder events;
    DownloadManager manager{events.progress_callback(), events.status_callback(),
                            TransferLimits{.connect_timeout_s = 60, .stall_timeout_s = 2}};
    server.serve("/f", pattern_bytes(100000), {.stall_after = 70000});
    manager.submit("t", server.url("/f"), temp / "f.bin");
    const auto final = events.wait_final("t");
    EXPECT_EQ(final.status, "failed");
    // Only the word for a timeout is looked for, so the rest of the message may change.
    EXPECT_NE(final.error.value_or("").find("超时"), std::string::npos) << final.error.value_or("");
    // The full piece stays; the next attempt resumes after it.
    EXPECT_EQ(std::filesystem::file_size(temp / "f.bin"), 70000u);
}

// The body "x" of the error answer is not content of the file, so it must not be counted or
// reported as progress.
TEST_F(TransferTest, ErrorStatusFailsNamingTheStatus) {
    server.serve("/f", "x", {.error_status = 500});
    fetch("/f");
    const auto final = events.wait_final("t");
    EXPECT_EQ(final.status, "failed");
    EXPECT_EQ(final.error, std::optional<std::string>("服务器返回错误状态 HTTP 500"));
    EXPECT_TRUE(events.progress("t").empty());
}

TEST_F(TransferTest, FollowsRedirectsOverHttpOnly) {
    const std::string body = pattern_bytes(1000);
    server.serve("/real", body);
    server.redirect("/moved", server.url("/real"));
    server.redirect("/to-file", "file:///etc/hostname");

    fetch("/moved");
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(read_file(dest), body);

    // A local file address has to be refused both when a redirect leads to it and when it is
    // submitted directly.
    for (const std::string& address : {server.url("/to-file"), std::string("file:///etc/hostname")}) {
        SCOPED_TRACE(address);
        const std::string id = "bad" + std::to_string(address.size());
        const auto other = temp / "other" / (id + ".bin");
        manager.submit(id, address, other);
        const auto final = events.wait_final(id);
        EXPECT_EQ(final.status, "failed");
        EXPECT_NE(final.error.value_or("").find("不支持的链接协议"), std::string::npos) << final.error.value_or("");
        // The target may be missing or have been created empty; what it must not have is content.
        EXPECT_FALSE(std::filesystem::exists(other) && std::filesystem::file_size(other) > 0);
    }
}

// The request asks for "identity", yet the server sends gzip. The file must hold the decoded
// bytes; the long run of 'a' makes the encoded form much shorter, so writing it undecoded could
// not go unnoticed.
TEST_F(TransferTest, WritesTheResourceItselfWhenTheServerEncodesAnyway) {
    const std::string body = std::string(50000, 'a') + pattern_bytes(20000);
    server.serve("/f", body, {.gzip = true});
    fetch("/f");
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(server.requests_for("/f").at(0).accept_encoding, "identity");
    EXPECT_EQ(read_file(dest), body);
}

TEST_F(TransferTest, AFailingStatusListenerDoesNotStopTheTransfer) {
    // The event is recorded before the throw, so `wait_final` still sees it. The listener throws
    // at each status, starting with the first, so the transfer has to get past that one to write
    // anything.
    DownloadManager throwing{events.progress_callback(), [&](const std::string& id, const std::string& status,
                                                             const std::optional<std::string>& error) {
                                 events.status_callback()(id, status, error);
                                 throw std::runtime_error("listener broke");
                             }};
    server.serve("/f", pattern_bytes(1000));
    auto task = throwing.submit("t", server.url("/f"), dest);
    EXPECT_EQ(events.wait_final("t").status, "completed");
    EXPECT_EQ(task->status(), TaskStatus::COMPLETED);
    EXPECT_EQ(read_file(dest), pattern_bytes(1000));
}

}  // namespace
}  // namespace tolvane
