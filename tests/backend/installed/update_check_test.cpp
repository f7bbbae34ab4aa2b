// Telling whether the site holds a newer file, against servers on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/installed/update_check.h"
#include "support/file_server.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::FileServer;
using testing::ServeOptions;

// recorded() and site_item() both carry this address, so a site item counts as the record's own
// post unless a case writes another one, as "another post's new upload" does with post/8.
constexpr const char* POST = "http://127.0.0.1:1/post/7";

// Answers that a file server does not give: a login page, a server that never
// answers, one that refuses HEAD. Counts how many requests it holds at once.
class OddServer {
public:
    // The handlers and the thread pool are set before the listening thread starts, and the port is
    // bound in the constructor itself, so url() gives a usable address as soon as the object
    // exists.
    OddServer() {
        _server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!DOCTYPE html><html><body>请先登录</body></html>", "text/html; charset=utf-8");
        });
        _server.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            const int now = ++_in_flight;
            // Raises the recorded maximum without a lock. A failed exchange reloads `seen`, so the
            // loop ends when this handler has stored its count or another has stored one at least
            // as high: with 3 and 4 racing, the 4 stays whichever comes first.
            for (int seen = _most_at_once.load(); now > seen && !_most_at_once.compare_exchange_weak(seen, now);) {
            }
            // Holds the request for up to 1000 waits of 10 ms, about 10 s, or until the destructor
            // releases it. That is far longer than the 1.5 s budget of the stall test, so no
            // answer arrives in time there.
            for (int i = 0; i < 1000 && !_released.load(); ++i) {
                std::this_thread::sleep_for(10ms);
            }
            --_in_flight;
            response.set_content("late", "application/octet-stream");
        });
        // httplib passes HEAD requests to the Get handlers as well, which is why the method is
        // told apart in here.
        _server.Get("/nohead", [](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "HEAD") {
                response.status = 405;
                return;
            }
            // Any request but one for exactly the first byte gets a 400, so the cases that use
            // this address pass only if the fallback after the refused HEAD asks for that range.
            if (request.get_header_value("Range") != "bytes=0-0") {
                response.status = 400;
                return;
            }
            response.status = 206;
            response.set_header("ETag", "\"v2\"");
            // The whole length stands after the slash: 12, while the body is a single byte. The
            // two "HEAD refused" cases record 12, so only the ETag differs between them.
            response.set_header("Content-Range", "bytes 0-0/12");
            response.set_content("x", "application/octet-stream");
        });
        // Each stalled request occupies a worker. With 16 of them, a client that sent all 12
        // stalled requests at once would be counted as 12, so the maximum shows the client's limit
        // and not the server's.
        _server.new_task_queue = [] { return new httplib::ThreadPool(16); };
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // Bound and listening: connections wait for the accepting thread.
    }
    ~OddServer() {
        // Releasing comes first: the listening thread ends only after its workers have finished,
        // so a handler still stalling would hold up the join for the rest of its 10 s.
        _released.store(true);
        _server.stop();
        _thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(_port) + path; }
    int most_at_once() const { return _most_at_once.load(); }

private:
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
    // Set once, by the destructor. This flag and the two counters are shared by the handler
    // threads and the test thread, hence atomic.
    std::atomic<bool> _released{false};
    std::atomic<int> _in_flight{0};
    std::atomic<int> _most_at_once{0};
};

// The origin keeps its default, which the check treats as coming from the site; a test that wants
// a local record has to set it afterwards.
ResourceRecord recorded(const std::string& downurl, const std::string& etag, long long length) {
    ResourceRecord record;
    record.title = "Tank";
    record.downurl = downurl;
    record.bbsurl = POST;
    record.etag = etag;
    record.length = length;
    return record;
}

// A search answer with one item, for the same post as recorded(). An empty `downurl` stands for a
// post that names no file, which leaves the decision to the probe.
Json site_item(const std::string& downurl) {
    return Json::array({{{"title", "Tank"}, {"bbsurl", POST}, {"downurl", downurl}}});
}

class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateCheckTest() {
        files.serve("/tank.rwmod", std::string(10, 't'), ServeOptions{.etag = "\"v1\""});
        files.serve("/tank-new-tag.rwmod", std::string(10, 't'), ServeOptions{.etag = "\"v2\""});
        files.serve("/tank-longer.rwmod", std::string(12, 't'));
        files.serve("/gone.rwmod", "", ServeOptions{.error_status = 404});
        // The limits are a member that check_one() and the tests read at the time of the call, so
        // a test may tighten them before it checks.
        limits.transfer.connect_timeout_s = 5;
        limits.transfer.stall_timeout_s = 5;
        limits.budget = 10s;
        limits.search_reserve = 0ms;
    }

    // Runs the whole check for one record. The search is a stub that returns `items` whatever it
    // is asked, while the probe really goes over loopback. A missing result makes at() throw,
    // which also fails the test.
    UpdateVerdict check_one(const ResourceRecord& record, const Json& items) {
        KindRecords records{{"Tank", record}};
        const auto results = check_updates(
            records, [&](const std::string&) { return items; },
            [&](const std::string& url, Deadline deadline) { return probe_download(url, limits.transfer, deadline); },
            limits);
        EXPECT_EQ(results.size(), 1u);
        return results.at("Tank");
    }

    FileServer files;
    OddServer odd;
    CheckLimits limits;
};

TEST_F(UpdateCheckTest, TellsChangedFromUnchangedAndNeverGuesses) {
    const std::string tank = files.url("/tank.rwmod");
    // The file addresses are set up so that one thing decides at a time: tank-new-tag has the
    // recorded length of 10 but another tag, and tank-longer has 12 bytes against a recorded 10
    // with no tag on record. With neither a tag nor a length on record, the verdict must be
    // unknown and not current.
    const struct {
        const char* what;
        ResourceRecord record;
        Json items;
        const char* update;
        const char* error_part;  // empty: no error
    } cases[] = {
        {"new upload on the same post", recorded(tank, "\"v1\"", 10), site_item(files.url("/tank-v2.rwmod")),
         UPDATE_AVAILABLE, ""},
        {"new ETag", recorded(files.url("/tank-new-tag.rwmod"), "\"v1\"", 10), site_item(""), UPDATE_AVAILABLE, ""},
        {"new length", recorded(files.url("/tank-longer.rwmod"), "", 10), Json::array(), UPDATE_AVAILABLE, ""},
        {"unchanged", recorded(tank, "\"v1\"", 10), site_item(tank), UPDATE_CURRENT, ""},
        {"another post's new upload", recorded(tank, "\"v1\"", 10),
         Json::array({{{"bbsurl", "http://127.0.0.1:1/post/8"}, {"downurl", "http://x/y.rwmod"}}}), UPDATE_CURRENT, ""},
        {"login page", recorded(odd.url("/login"), "\"v1\"", 10), Json::array(), UPDATE_UNKNOWN, "网页"},
        {"404", recorded(files.url("/gone.rwmod"), "\"v1\"", 10), Json::array(), UPDATE_UNKNOWN, "HTTP 404"},
        {"HEAD refused, first byte asked", recorded(odd.url("/nohead"), "\"v1\"", 12), Json::array(), UPDATE_AVAILABLE,
         ""},
        {"HEAD refused, same file", recorded(odd.url("/nohead"), "\"v2\"", 12), Json::array(), UPDATE_CURRENT, ""},
        {"nothing to compare", recorded(files.url("/tank-longer.rwmod"), "", 0), Json::array(), UPDATE_UNKNOWN,
         "可比较"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UpdateVerdict verdict = check_one(c.record, c.items);
        EXPECT_EQ(verdict.update, c.update);
        if (std::string(c.error_part).empty()) {
            // The streamed message is evaluated only when the expectation fails, that is when
            // there is an error to dereference.
            EXPECT_FALSE(verdict.error) << *verdict.error;
        } else {
            // ASSERT leaves the test here, so the next line never dereferences an empty error.
            ASSERT_TRUE(verdict.error);
            EXPECT_THAT(*verdict.error, ::testing::HasSubstr(c.error_part));
        }
    }
    // The verdict also has to carry the new address found on the post, not the recorded one.
    EXPECT_EQ(check_one(recorded(tank, "\"v1\"", 10), site_item(files.url("/tank-v2.rwmod"))).downurl,
              files.url("/tank-v2.rwmod"));
    // The probe never fetches the file itself.
    for (const auto& request : files.requests_for("/tank-longer.rwmod")) {
        EXPECT_TRUE(request.range.empty() || request.range == "bytes=0-0");
    }
}

// Each probe would wait for the 5 s stall limit if left alone, so 12 of them, four at a time,
// would take three rounds or 15 s. The 1.5 s budget has to cut them short, and those still queued
// must get a verdict too.
TEST_F(UpdateCheckTest, StalledServersEndTheCheckInTimeFourAtATime) {
    KindRecords records;
    for (int i = 0; i < 12; ++i) {
        records["Mod" + std::to_string(i)] = recorded(odd.url("/stall"), "\"v1\"", 10);
    }
    ResourceRecord local = recorded("", "", 0);
    // A record that came from a file on disk is left out of the check: 13 records go in and 12
    // results come out.
    local.origin = ORIGIN_FILE;
    records["FromDisk"] = local;
    limits.budget = 1500ms;
    std::atomic<int> searches{0};
    const auto started = std::chrono::steady_clock::now();
    const auto results = check_updates(
        records,
        [&](const std::string&) {
            ++searches;
            return Json::array();
        },
        [&](const std::string& url, Deadline deadline) { return probe_download(url, limits.transfer, deadline); },
        limits);
    // Leaves a slow machine 4.5 s beyond the budget and is still well under the 15 s of three full
    // rounds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_EQ(results.size(), 12u);  // only what came from the site is looked at
    for (const auto& [name, verdict] : results) {
        SCOPED_TRACE(name);
        EXPECT_EQ(verdict.update, UPDATE_UNKNOWN);
        ASSERT_TRUE(verdict.error);
        EXPECT_THAT(*verdict.error, ::testing::HasSubstr("超时"));
    }
    EXPECT_LE(odd.most_at_once(), 4);
    // At least one request must have reached the stalling handler; without this the upper bound
    // would also hold if nothing had been sent.
    EXPECT_GE(odd.most_at_once(), 1);
}

// Calls the decision directly, without servers. An empty optional stands for a search that failed:
// it must neither count as a new address nor make the verdict unknown while the probe can still
// decide.
TEST(JudgeUpdateTest, ASiteSearchThatFailedLeavesTheAddressToDecide) {
    ProbeAnswer same;
    same.ok = true;
    same.etag = "\"v1\"";
    const ResourceRecord record = recorded("http://x/t.rwmod", "\"v1\"", 10);
    EXPECT_EQ(judge_update(record, std::nullopt, same).update, UPDATE_CURRENT);
    EXPECT_EQ(judge_update(record, "http://x/t.rwmod", same).update, UPDATE_CURRENT);
    ProbeAnswer weak = same;
    // Compared as text this tag would differ from the recorded "v1" and report an update. It is
    // passed over, and the equal length of 10 decides.
    weak.etag = "W/\"v9\"";  // a weak tag proves nothing either way
    weak.length = 10;
    EXPECT_EQ(judge_update(record, std::nullopt, weak).update, UPDATE_CURRENT);
}

}  // namespace
}  // namespace tolvane
