// A download file is continued only when the server still serves the file it came
// from; otherwise it starts again from zero. The record beside the file says which
// file that is.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "backend/common/json.h"
#include "backend/downloader/download_manager.h"
#include "backend/downloader/download_record.h"
#include "platform/platform.h"
#include "support/download_recorder.h"
#include "support/file_server.h"
#include "support/helper_process.h"
#include "support/log_capture.h"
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

const std::string MONDAY = "Mon, 07 Dec 2026 10:00:00 GMT";
const std::string TUESDAY = "Tue, 08 Dec 2026 10:00:00 GMT";

// A release: other bytes than pattern_bytes gives, so that mixing two shows.
std::string release_bytes(size_t size, char seed) {
    std::string bytes = pattern_bytes(size);
    for (size_t i = 0; i < size; i += 97) {
        bytes[i] = static_cast<char>(bytes[i] ^ seed);
    }
    return bytes;
}

TEST(SameFile, ValidatorsDecideAndTotalsOnlyWithoutThem) {
    struct Case {
        DownloadRecord record;
        ServedFile served;
        bool same;
    };
    const std::vector<Case> cases = {
        {{"u", 10, "\"a\"", ""}, {10, "\"a\"", ""}, true},
        {{"u", 10, "\"a\"", ""}, {10, "\"b\"", ""}, false},
        {{"u", 10, "\"a\"", ""}, {12, "\"a\"", ""}, false},
        {{"u", 10, "\"a\"", ""}, {std::nullopt, "", ""}, true},  // "If-Range" vouched for it
        {{"u", 0, "\"a\"", ""}, {99, "\"a\"", ""}, true},
        {{"u", 10, "", MONDAY}, {10, "", TUESDAY}, false},
        {{"u", 10, "", MONDAY}, {10, "", MONDAY}, true},
        {{"u", 10, "", ""}, {10, "", ""}, true},
        {{"u", 10, "", ""}, {11, "", ""}, false},
        {{"u", 10, "", ""}, {std::nullopt, "", ""}, false},
        {{"u", 0, "", ""}, {10, "", ""}, false},  // nothing identifies the recorded file
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(same_file(cases[i].record, cases[i].served), cases[i].same) << "case " << i;
    }
    EXPECT_EQ(strong_etag(" \"v1\" "), "\"v1\"");
    EXPECT_EQ(strong_etag("W/\"v1\""), "");
    EXPECT_EQ(strong_etag("v1"), "");
}

class ResumeTest : public ::testing::Test {
protected:
    // Runs one task to its end and returns its final status.
    std::string fetch(const std::string& path, std::vector<std::string> fallbacks = {}) {
        const std::string id = "t" + std::to_string(++_runs);
        SubmitOptions options;
        options.fallback_urls = std::move(fallbacks);
        manager.submit(id, server.url(path), dest, options);
        return events.wait_final(id).status;
    }
    std::string last_id() const { return "t" + std::to_string(_runs); }

    // Leaves the first 3000 bytes of `body` and their record, as an interrupted download does.
    void interrupt(const std::string& path, const std::string& body, ServeOptions options) {
        options.cut_after = 3000;
        server.serve(path, body, options);
        ASSERT_EQ(fetch(path), "failed");
        ASSERT_EQ(read_file(dest), body.substr(0, 3000));
    }

    TempDir temp;
    std::filesystem::path dest = temp / "_kel_tmp" / "kel.zip";
    FileServer server;
    testing::LogCapture logs;
    DownloadRecorder events;
    DownloadManager manager{events.progress_callback(), events.status_callback()};

private:
    int _runs = 0;
};

TEST_F(ResumeTest, TheRecordNamesTheAddressTheTotalAndOneValidator) {
    const std::string body = pattern_bytes(5000);
    server.serve("/both", body, {.etag = "\"v1\"", .last_modified = MONDAY});
    ASSERT_EQ(fetch("/both"), "completed");
    EXPECT_EQ(Json::parse(read_file(record_path(dest))),
              Json({{"url", server.url("/both")}, {"total", 5000}, {"etag", "\"v1\""}}));

    std::filesystem::remove(dest);
    server.serve("/weak", body, {.etag = "W/\"v1\"", .last_modified = MONDAY});
    ASSERT_EQ(fetch("/weak"), "completed");
    EXPECT_EQ(Json::parse(read_file(record_path(dest))),
              Json({{"url", server.url("/weak")}, {"total", 5000}, {"last_modified", MONDAY}}));
    EXPECT_EQ(read_file(dest), body);
}

// Each row leaves the old release on disk (partly or whole), then the server
// serves a new one; the download must end as the new release, never a mix.
TEST_F(ResumeTest, AChangedFileStartsAgainFromZero) {
    struct Case {
        std::string what;
        bool interrupted;  // else the old release is complete on disk
        ServeOptions old_options;
        size_t new_size;
        ServeOptions new_options;
        size_t requests;  // for the new release
    };
    const std::vector<Case> cases = {
        {"partial, new entity tag", true, {.etag = "\"v1\""}, 10000, {.etag = "\"v2\""}, 1},
        {"partial, new tag, server ignores If-Range",
         true,
         {.etag = "\"v1\""},
         10000,
         {.etag = "\"v2\"", .honour_if_range = false},
         2},
        {"partial, no validator, new size", true, {}, 12000, {}, 2},
        {"partial, new modification time", true, {.last_modified = MONDAY}, 10000, {.last_modified = TUESDAY}, 1},
        {"whole, new tag, smaller, server ignores If-Range",
         false,
         {.etag = "\"v1\""},
         6000,
         {.etag = "\"v2\"", .honour_if_range = false},
         2},
        {"whole, no validator, smaller", false, {}, 6000, {}, 2},
        {"whole, new entity tag, same size", false, {.etag = "\"v1\""}, 10000, {.etag = "\"v2\""}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dest);
        const std::string path = "/" + std::to_string(&c - cases.data()) + ".zip";
        const std::string old_release = release_bytes(10000, 'o');
        if (c.interrupted) {
            interrupt(path, old_release, c.old_options);
        } else {
            server.serve(path, old_release, c.old_options);
            ASSERT_EQ(fetch(path), "completed");
        }
        const size_t before = server.requests_for(path).size();

        const std::string new_release = release_bytes(c.new_size, 'n');
        server.serve(path, new_release, c.new_options);
        EXPECT_EQ(fetch(path), "completed");
        EXPECT_EQ(read_file(dest), new_release);
        const auto requests = server.requests_for(path);
        ASSERT_EQ(requests.size() - before, c.requests);
        EXPECT_EQ(requests[before].range, "bytes=" + std::to_string(c.interrupted ? 3000 : 10000) + "-");
        EXPECT_EQ(requests.back().range, c.requests == 1 ? requests[before].range : "");
        EXPECT_EQ(events.progress(last_id()).back().downloaded, static_cast<long long>(c.new_size));
        EXPECT_EQ(events.status_texts(last_id()), (std::vector<std::string>{"downloading", "completed"}));
        EXPECT_EQ(Json::parse(read_file(record_path(dest)))["total"], c.new_size);
    }
    EXPECT_EQ(logs.matching("的下载文件与服务器上的文件不同，从头下载").size(), 4u);
}

TEST_F(ResumeTest, TheSameFileResumesOrCountsAsComplete) {
    struct Case {
        std::string what;
        bool interrupted;
        ServeOptions options;
        std::string if_range;
    };
    const std::vector<Case> cases = {
        {"partial, entity tag", true, {.etag = "\"v1\""}, "\"v1\""},
        {"partial, modification time", true, {.last_modified = MONDAY}, MONDAY},
        {"partial, no validator", true, {}, ""},
        {"whole, entity tag", false, {.etag = "\"v1\""}, "\"v1\""},
        {"whole, no validator", false, {}, ""},
        {"whole, server answers 416 to everything",
         false,
         {.range = RangeMode::ALWAYS_416, .etag = "\"v1\""},
         "\"v1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dest);
        const std::string path = "/" + std::to_string(&c - cases.data()) + ".zip";
        const std::string release = release_bytes(10000, 'r');
        ServeOptions first = c.options;
        first.range = RangeMode::HONOUR;
        if (c.interrupted) {
            interrupt(path, release, first);
        } else {
            server.serve(path, release, first);
            ASSERT_EQ(fetch(path), "completed");
        }
        const size_t before = server.requests_for(path).size();

        server.serve(path, release, c.options);
        EXPECT_EQ(fetch(path), "completed");
        EXPECT_EQ(read_file(dest), release);
        const auto requests = server.requests_for(path);
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().range, c.interrupted ? "bytes=3000-" : "bytes=10000-");
        EXPECT_EQ(requests.back().if_range, c.if_range);
        const auto reports = events.progress(last_id());
        EXPECT_EQ(reports.front().downloaded, c.interrupted ? 3000 + 7000 : 10000);  // counted on from the file
    }
}

// A file from before records were kept is taken as it is, as it always was.
TEST_F(ResumeTest, AFileWithoutRecordResumesBlindlyAndGainsARecord) {
    const std::string body = pattern_bytes(10000);
    server.serve("/f", body, {.etag = "\"v1\""});
    write_file(dest, body.substr(0, 4000));
    ASSERT_EQ(fetch("/f"), "completed");
    EXPECT_EQ(server.requests_for("/f").at(0).range, "bytes=4000-");
    EXPECT_EQ(server.requests_for("/f").at(0).if_range, "");
    EXPECT_EQ(read_file(dest), body);
    EXPECT_EQ(Json::parse(read_file(record_path(dest)))["etag"], "\"v1\"");

    std::filesystem::remove(record_path(dest));
    server.serve("/f", body, {.range = RangeMode::ALWAYS_416});
    ASSERT_EQ(fetch("/f"), "completed");  // 416 means complete, as before
    EXPECT_EQ(read_file(dest), body);
}

// The backup continues the primary's bytes when it serves the same file, and
// starts again when it serves another one.
TEST_F(ResumeTest, TheBackupResumesOnlyTheSameFile) {
    const std::string body = release_bytes(10000, 'p');
    for (const std::string tag : {"\"v1\"", "\"other\""}) {
        SCOPED_TRACE(tag);
        std::filesystem::remove(dest);
        server.serve("/primary", body, {.cut_after = 3000, .etag = "\"v1\""});
        const std::string backup_body = tag == "\"v1\"" ? body : release_bytes(10000, 'b');
        server.serve("/backup", backup_body, {.etag = tag});
        const size_t before = server.requests_for("/backup").size();
        EXPECT_EQ(fetch("/primary", {server.url("/backup")}), "completed");
        EXPECT_EQ(read_file(dest), backup_body);
        const auto request = server.requests_for("/backup").at(before);
        EXPECT_EQ(request.range, "bytes=3000-");
        EXPECT_EQ(request.if_range, "\"v1\"");
        EXPECT_EQ(events.progress(last_id()).back().downloaded, 10000);
    }
}

// A record that cannot be read identifies nothing: the file starts again.
TEST_F(ResumeTest, AnUnreadableRecordStartsAgain) {
    const std::string body = pattern_bytes(10000);
    server.serve("/f", body);
    write_file(dest, std::string(4000, 'x'));
    write_file(record_path(dest), "{not json");
    ASSERT_EQ(fetch("/f"), "completed");
    EXPECT_EQ(read_file(dest), body);
}

// A process killed at any moment of a download, between writing data and its
// record included, leaves either no bytes or a prefix of the file its record
// names; the next download ends with the server's current file.
TEST(ResumeCrash, KilledAtAnyMomentTheRecordNamesTheBytesBesideIt) {
    TempDir temp;
    FileServer server;
    const auto dest = temp / "_kel_tmp" / "kel.zip";
    const std::map<std::string, std::string> releases = {{"\"a\"", release_bytes(300000, 'a')},
                                                         {"\"b\"", release_bytes(260000, 'b')}};
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay_ms(0, 400);
    int with_bytes = 0;
    for (int round = 0; round < 24; ++round) {
        const auto& [tag, body] = *std::next(releases.begin(), (round / 3) % 2);  // three rounds per release
        server.serve("/f", body, {.trickle_bytes = 4096, .trickle_tick = std::chrono::milliseconds(3), .etag = tag});
        const size_t asked = server.requests_for("/f").size();
        testing::HelperProcess child("download_child", {server.url("/f"), platform::path_to_utf8(dest)});
        // The random moment counts from the child's request, whatever its start took.
        ASSERT_TRUE(
            testing::wait_until([&] { return server.requests_for("/f").size() > asked; }, std::chrono::seconds(30)))
            << "the child never asked";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));  // a random moment to crash
        child.kill();

        const std::string held = std::filesystem::exists(dest) ? read_file(dest) : "";
        if (held.empty()) {
            continue;
        }
        ++with_bytes;
        const auto record = read_record(dest);
        ASSERT_TRUE(record) << "bytes without a record in round " << round;
        ASSERT_EQ(releases.count(record->etag), 1u) << record->etag;
        const std::string& named = releases.at(record->etag);
        ASSERT_LE(held.size(), named.size());
        ASSERT_EQ(held, named.substr(0, held.size())) << "bytes of another release in round " << round;
    }
    EXPECT_GT(with_bytes, 0);

    DownloadRecorder events;
    DownloadManager manager{events.progress_callback(), events.status_callback()};
    server.serve("/f", releases.at("\"b\""), {.etag = "\"b\""});
    manager.submit("last", server.url("/f"), dest);
    EXPECT_EQ(events.wait_final("last").status, "completed");
    EXPECT_EQ(read_file(dest), releases.at("\"b\""));
}

}  // namespace
}  // namespace tolvane
