/*
 * Runs the search client against a fake site on this machine and checks both sides of the
 * exchange: what the site received, and what the caller gets back as items, error text or log
 * lines. One site serves the whole suite and is reset before each test; a test first switches the
 * site to the answer, delay or redirect it needs and then searches. Further tests cover stopping,
 * reuse and idle closing of connections, cookies and searches from several threads. Failures are
 * compared by their message, because callers receive each of them as the same exception type.
 */
#include "backend/varnhold_api/varnhold_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "backend/common/text.h"

#include "support/fake_site.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace tolvane {
namespace {

using testing::FakeSite;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::SearchAnswer;
using ::testing::StartsWith;

// In seconds, and generous so that a loaded machine does not fail tests about other things. Tests
// about the limit itself pass 1 instead.
constexpr double TEST_TIMEOUT = 10;

class VarnholdApiTest : public ::testing::Test {
protected:
    // The site is started once for the suite, so its address stays the same and only its state is
    // reset between tests.
    static void SetUpTestSuite() {
        site = new FakeSite();
        site->start();
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    void SetUp() override { site->reset(); }

    // The error message of a search that must fail.
    static std::string failure_of(VarnholdAPI& api, const Json& keyword = "", long long page = 1) {
        // Only VarnholdAPIError is caught. Any other exception leaves the function and fails the
        // test, so a failure has to arrive as this type.
        try {
            api.search_mods(keyword, page);
        } catch (const VarnholdAPIError& error) {
            return error.what();
        }
        ADD_FAILURE() << "the search did not fail";
        return {};
    }

    static FakeSite* site;
};

FakeSite* VarnholdApiTest::site = nullptr;

TEST_F(VarnholdApiTest, PostsTheFormWithTheDefaultHeaders) {
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    // Spaces, the tab and the ideographic space U+3000 are trimmed at the ends, while the space
    // inside the keyword stays.
    api.search_maps(" \t冰封 Lake\u3000 ", 3);

    const auto request = site->last_search();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/search_bbs.php");
    EXPECT_EQ(request->header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
              "Safari/537.36");
    EXPECT_EQ(request->header("Referer"), site->root() + "/");
    EXPECT_EQ(request->header("Origin"), site->root());
    EXPECT_EQ(request->header("Accept"), "application/json, text/javascript, */*; q=0.01");
    EXPECT_EQ(request->header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_THAT(request->header("Content-Type").value_or(""), StartsWith("application/x-www-form-urlencoded"));

    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Compared as an ordered list, so the order of the fields matters too. Maps are asked for with
    // bbs_id 5, mods with 4.
    EXPECT_EQ(request->form_fields(), (Fields{{"bbs_id", "5"}, {"keyword", "冰封 Lake"}, {"page", "3"}}));
    // UTF-8, percent-encoded byte by byte.
    EXPECT_EQ(request->body, "bbs_id=5&keyword=%E5%86%B0%E5%B0%81%20Lake&page=3");
}

TEST_F(VarnholdApiTest, SendsTheTrimmedKeywordOrTheWildcardAndLogsItQuoted) {
    struct Case {
        Json keyword;
        std::string sent;
        std::string logged;
    };
    // A keyword that is null, empty or only white space, U+3000 and U+00A0 included, becomes the
    // wildcard "%". Inner double spaces are kept. The log puts the keyword in single quotes and
    // changes to double quotes when it contains a single one.
    const std::vector<Case> cases = {
        {"", "%", "keyword='%'"},
        {nullptr, "%", "keyword='%'"},
        {"   \t\n", "%", "keyword='%'"},
        {"\u3000\u00a0", "%", "keyword='%'"},
        {"  Tank  ", "Tank", "keyword='Tank'"},
        {"Two  Rivers", "Two  Rivers", "keyword='Two  Rivers'"},
        {"it's", "it's", "keyword=\"it's\""},
        {"a&b=c%", "a&b=c%", "keyword='a&b=c%'"},
    };
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword.dump());
        LogCapture log;
        api.search_mods(c.keyword, 2);
        const auto fields = site->last_search()->form_fields();
        // The "&" and "=" in "a&b=c%" must be escaped on the way; an unescaped "&" would split the
        // keyword and give more than three fields.
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_EQ(fields[1].second, c.sent);
        EXPECT_TRUE(log.contains("[DEBUG] backend.varnhold_api: 搜索 bbs_id=4 " + c.logged + " page=2"))
            << ::testing::PrintToString(log.lines());
    }
}

TEST_F(VarnholdApiTest, ReturnsTheSiteItemsUnchanged) {
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    const Json first = api.search_mods("", 1);
    const Json last = api.search_mods("", 3);
    ASSERT_EQ(first.size(), 8u);
    // A page holds 8 items, so pages 1 and 2 take 16 and page 3 has what remains.
    EXPECT_EQ(last.size(), FakeSite::mods().size() - 16);
    EXPECT_EQ(first[0]["title"], "Tank Pack: Reloaded");
    EXPECT_EQ(first[0]["author"], "steelcat");
    EXPECT_EQ(first[0]["downurl"], site->root() + "/files/mods/mod-01.zip");
    EXPECT_EQ(first[0]["img"], site->root() + "/img/mod-01.svg");
    EXPECT_EQ(first[0]["bbsurl"], site->root() + "/bbs/thread-mod-01.html");

    const Json maps = api.search_maps("冰封", 1);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0]["title"], "冰封峡谷");
}

// The site answers a search without matches with something other than JSON. That must give an
// empty list and a debug line, not an exception.
TEST_F(VarnholdApiTest, AnEmptyResultPageIsAnEmptyListNotAnError) {
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    LogCapture log;
    EXPECT_EQ(api.search_maps("no such map anywhere", 1), Json::array());
    EXPECT_TRUE(log.contains("[DEBUG] backend.varnhold_api: varnhold 返回非 JSON（空结果页），已降级为空列表"));
}

TEST_F(VarnholdApiTest, AppliesEachAnswerRule) {
    // 300 arrays inside one another, plus the object around them, go past the limit of 256 levels
    // although the text is valid JSON.
    const std::string nested = "{\"code\": 200, \"data\": " + std::string(300, '[') + std::string(300, ']') + "}";
    struct Case {
        std::string body;
        int status;
        size_t items;         // when the search succeeds
        std::string failure;  // when it fails
    };
    // Text that does not begin as a JSON object or array counts as an empty page, but an object
    // that breaks off is an error. An array at the top level, or `data` that is no array, gives no
    // items. The code must be the number 200, so 200.0 passes and the string "200" does not. The
    // HTTP status is ignored when the body is good, and a missing or null field is reported as
    // None.
    const std::vector<Case> cases = {
        {"", 200, 0, ""},
        {"<html><body>暂无数据</body></html>", 200, 0, ""},
        {" \r\n\t[]", 200, 0, ""},
        {"[{\"title\": \"a\"}]", 200, 0, ""},
        {R"({"code": 200})", 200, 0, ""},
        {R"({"code": 200, "data": {"title": "a"}})", 200, 0, ""},
        {R"({"code": 200, "data": [{"title": "a"}, 7, null]})", 200, 3, ""},
        {R"({"code": 200.0, "message": "ok", "data": [{"title": "a"}]})", 200, 1, ""},
        {R"({"code": 200, "data": [{"title": "a"}]})", 500, 1, ""},
        {R"({"code": 500, "message": "服务器内部错误"})", 200, 0, "API 返回错误：code=500 message=服务器内部错误"},
        {R"({})", 200, 0, "API 返回错误：code=None message=None"},
        {R"({"code": null, "message": null, "data": []})", 200, 0, "API 返回错误：code=None message=None"},
        {R"({"code": "200", "message": "ok", "data": []})", 200, 0, "API 返回错误：code=200 message=ok"},
        {R"({"code": 404, "message": 17})", 200, 0, "API 返回错误：code=404 message=17"},
        {"{\"code\": 200,\r\n\"data\": [", 200, 0, "响应不是合法 JSON：{\"code\": 200,\r \"data\": ["},
        {nested, 200, 0, "响应 JSON 嵌套过深（超过 256 层）"},
    };
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        site->set_raw_answer(c.body, c.status);
        if (c.failure.empty()) {
            // Items are not filtered: the number and the null in `data` count as well, which makes
            // 3.
            EXPECT_EQ(api.search_mods("", 1).size(), c.items);
        } else {
            EXPECT_EQ(failure_of(api), c.failure);
        }
    }
}

TEST_F(VarnholdApiTest, ExcerptOfInvalidJsonIsTheFirst200CharactersWithLineFeedsAsSpaces) {
    // Two leading spaces check that the excerpt starts from the untrimmed body. Each added line
    // has 12 bytes but 8 characters, so the loop stops at 400 bytes and 268 characters. The cut at
    // 200 then falls inside the text, and a cut by bytes would come out shorter.
    std::string body = "  {\n";
    while (body.size() < 400) body += "\"键\": 值,\n";
    site->set_raw_answer(body);
    VarnholdAPI api(TEST_TIMEOUT, site->root());

    const std::string message = failure_of(api);
    const std::string prefix = "响应不是合法 JSON：";
    ASSERT_THAT(message, StartsWith(prefix));
    const std::u32string excerpt = utf8_to_utf32(message.substr(prefix.size()));
    std::u32string expected = utf8_to_utf32(body).substr(0, 200);
    // Only line feeds are replaced, one space for each, so the excerpt keeps its length.
    std::replace(expected.begin(), expected.end(), U'\n', U' ');
    EXPECT_EQ(excerpt, expected);
}

TEST_F(VarnholdApiTest, TheSiteFailureSwitchesGiveTheirErrors) {
    VarnholdAPI api(TEST_TIMEOUT, site->root());

    site->answer_with(SearchAnswer::invalid_json);
    EXPECT_THAT(failure_of(api), StartsWith("响应不是合法 JSON：{\"code\": 200, \"message\""));

    site->answer_with(SearchAnswer::cut_off_json);
    const std::string cut = failure_of(api);
    // The line feed turns into one space in front of the two spaces of indentation, hence three
    // after the brace.
    EXPECT_THAT(cut, StartsWith("响应不是合法 JSON：{   \"code\": 200,"));
    EXPECT_EQ(cut.find('\n'), std::string::npos);

    site->answer_with(SearchAnswer::code_500);
    EXPECT_EQ(failure_of(api), "API 返回错误：code=500 message=服务器内部错误");

    site->answer_with(SearchAnswer::http_500_success);
    // The HTTP status is 500 but the body is a proper success answer, so the search returns a full
    // page.
    EXPECT_EQ(api.search_mods("", 1).size(), 8u);
}

TEST_F(VarnholdApiTest, TransportFailuresAreLoggedAndReported) {
    LogCapture log;
    {
        VarnholdAPI api(TEST_TIMEOUT, site->root());
        site->answer_with(SearchAnswer::broken_transfer);
        EXPECT_THAT(failure_of(api), StartsWith("网络请求失败："));
    }
    {
        // Started only to obtain a port and then stopped, so that nothing listens at the address
        // when the client connects.
        FakeSite closed;
        closed.start();
        const std::string root = closed.root();
        closed.stop();
        VarnholdAPI api(TEST_TIMEOUT, root);
        EXPECT_THAT(failure_of(api), StartsWith("网络请求失败："));
    }
    // The capture spans both blocks: one warning for the broken transfer and one for the closed
    // port.
    EXPECT_EQ(log.matching("[WARNING] backend.varnhold_api: varnhold 网络请求失败：").size(), 2u)
        << ::testing::PrintToString(log.lines());
}

// A site must not be able to send the client to a local file by redirect, and the same scheme is
// refused as the base address. Both are reported as network failures.
TEST_F(VarnholdApiTest, OnlyHttpAndHttpsAreFollowed) {
    VarnholdAPI redirected(TEST_TIMEOUT, site->root());
    site->set_redirect("file:///etc/passwd");
    EXPECT_THAT(failure_of(redirected), StartsWith("网络请求失败："));

    VarnholdAPI other_scheme(TEST_TIMEOUT, "file:///etc");
    EXPECT_THAT(failure_of(other_scheme), StartsWith("网络请求失败："));
}

TEST_F(VarnholdApiTest, AStallLongerThanTheTimeOutFails) {
    // Six times the client's limit of 1 s, so the time-out has to end the search and not the
    // site's answer.
    site->set_stall(std::chrono::seconds(6));
    VarnholdAPI api(1, site->root());
    LogCapture log;
    EXPECT_THAT(failure_of(api), StartsWith("网络请求失败："));
    EXPECT_TRUE(log.contains("varnhold 网络请求失败："));
}

TEST_F(VarnholdApiTest, StoppingEndsASearchInFlightAndRefusesNewOnes) {
    // A search that missed the stop would run into the 10 s time-out; the bound below
    // stays short of that and leaves a loaded machine room.
    constexpr auto STOP_BOUND = std::chrono::seconds(8);
    site->set_stall(std::chrono::seconds(30));
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    // Declared after `api` and so destroyed before it. The destructor of a future from std::async
    // waits for its task, so the client outlives the search even if an assertion leaves the test
    // early.
    auto search = std::async(std::launch::async, [&] { return failure_of(api); });
    // Waits until the site has the request; otherwise stop() might come before the search and only
    // the refusal would be tested.
    ASSERT_TRUE(testing::wait_until([&] { return !site->searches().empty(); }));
    const auto stopped_at = std::chrono::steady_clock::now();
    api.stop();
    // Checked before get(), which would block without a limit if the search were still waiting.
    ASSERT_EQ(search.wait_for(STOP_BOUND), std::future_status::ready) << "the search kept waiting";
    EXPECT_EQ(search.get(), "启动器正在退出");
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, STOP_BOUND);
    // Stopping is lasting: a later search fails with the same message.
    EXPECT_EQ(failure_of(api), "启动器正在退出");
}

TEST_F(VarnholdApiTest, TheTimeOutLimitsEachWaitNotTheWholeExchange) {
    // Six pieces 400 ms apart: the answer takes about two seconds, each wait far less.
    site->set_trickle_gap(std::chrono::milliseconds(400));
    VarnholdAPI api(1, site->root());
    EXPECT_EQ(api.search_mods("", 1).size(), 8u);
}

TEST_F(VarnholdApiTest, ABodyOver16MiBFailsWithoutBeingKept) {
    // One byte over the limit must be refused for its size, before the text is judged as JSON.
    site->set_oversized_bytes(MAX_BODY_BYTES + 1);
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    EXPECT_THAT(failure_of(api), HasSubstr("16 MiB"));

    // Exactly at the limit is still read (and here fails only as bad JSON).
    site->set_oversized_bytes(MAX_BODY_BYTES);
    EXPECT_THAT(failure_of(api), StartsWith("响应不是合法 JSON：{"));
}

TEST_F(VarnholdApiTest, OneSessionKeepsCookiesAndReusesItsConnection) {
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    api.search_mods("", 1);
    api.search_mods("", 2);
    const auto requests = site->searches();
    ASSERT_EQ(requests.size(), 2u);
    // The first answer sets the cookie, so the first request cannot carry one and the second must.
    EXPECT_FALSE(requests[0].header("Cookie"));
    EXPECT_THAT(requests[1].header("Cookie").value_or(""), HasSubstr("varnhold_session="));
    // The site sees the client's own port, which stays the same only while both requests travel
    // over one connection.
    EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
}

TEST_F(VarnholdApiTest, AConnectionLeftIdleIsClosedAndTheNextSearchOpensANewOne) {
    LogCapture log;
    VarnholdAPI api(TEST_TIMEOUT, site->root(), std::chrono::milliseconds(100));
    api.search_mods("", 1);
    // The second search waits for the log line, since one sent before the idle limit of 100 ms had
    // run out could still use the old connection.
    ASSERT_TRUE(testing::wait_until([&] { return log.contains("搜索连接空闲，已关闭"); }));
    api.search_mods("", 2);
    const auto requests = site->searches();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].remote_port, requests[1].remote_port);
    // The session outlives its connections: the cookie is still sent.
    EXPECT_THAT(requests[1].header("Cookie").value_or(""), HasSubstr("varnhold_session="));
}

// Eight threads share one client and mix both kinds of search and three pages, so an answer handed
// to the wrong caller tends to show as a wrong item count.
TEST_F(VarnholdApiTest, ConcurrentSearchesFromSeveralThreads) {
    VarnholdAPI api(TEST_TIMEOUT, site->root());
    constexpr int THREADS = 8;
    constexpr int SEARCHES = 12;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < THREADS; ++t) {
        // `t` is copied because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < SEARCHES; ++i) {
                // Thread 1 at step 1, for example, asks for page 1 + 2 % 3 = 3 of the mods.
                const long long page = 1 + (t + i) % 3;
                const bool mods = (t + i) % 2 == 0;
                const Json items = mods ? api.search_mods("", page) : api.search_maps("", page);
                const size_t total = (mods ? FakeSite::mods() : FakeSite::maps()).size();
                const size_t first = static_cast<size_t>(page - 1) * FakeSite::PAGE_SIZE;
                // The test against `total` comes first because the sizes are unsigned: for a page
                // past the end the subtraction would wrap to a huge number.
                const size_t expected = first >= total ? 0 : std::min<size_t>(FakeSite::PAGE_SIZE, total - first);
                if (items.size() != expected) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Exactly 8 * 12 = 96 requests reach the site, so no search was dropped or sent twice.
    EXPECT_EQ(site->search_count(), THREADS * SEARCHES);
}

}  // namespace
}  // namespace tolvane
