// The real window under a display: page API, events, closing, size, resizing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "live_window.h"
#include "support/log_capture.h"
#include "support/page_contract.h"

namespace tolvane::testing {
namespace {

// Drives one live window with a page loaded in it and compares what scripts in that page see with
// what the bridge, the settings store, GTK and the log say. Setup opens the window once and the
// tests share it, so whatever a test leaves behind, such as an intercept, a setting or a counter
// on the page's window object, meets the next one. Scripts go in through live->js, which hands
// back their value as Json or an object with "thrown" when they fail. Order matters: the setup's
// early script is read back later, and the reload discards everything the old page held.
class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        page_dir = new TempDir();
        write_test_page(page_dir->path() / "dist");
        write_file(page_dir->path() / "secret.txt", "outside the page folder");
        // The link's name lies inside the served folder while its target lies outside, so a check
        // on the name alone would let it through; ServesOnlyFilesInsideThePageFolder expects 404
        // for it.
        std::filesystem::create_symlink(page_dir->path() / "secret.txt", page_dir->path() / "dist" / "escape.txt");
        live = new LiveWindow(page_dir->path() / "dist");
        // An event sent from another thread before the page exists waits for it.
        std::thread([] { live->window->evaluate_script("window.__early = 'kept';"); }).join();
        ASSERT_TRUE(live->wait_for_page("window.__apiReady === 1 && window.kel && window.kel.api"));
    }
    static void TearDownTestSuite() {
        // The window goes before the folder its page is served from. After a setup that stopped at
        // the display check both pointers are still null, and deleting null does nothing.
        delete live;
        live = nullptr;
        delete page_dir;
        page_dir = nullptr;
    }

    static TempDir* page_dir;
    static LiveWindow* live;
};

TempDir* MainWindowTest::page_dir = nullptr;
LiveWindow* MainWindowTest::live = nullptr;

TEST_F(MainWindowTest, PublishesExactlyThePageMethodsInNameOrder) {
    const Json published = live->js("return window.kel.functions;");
    EXPECT_EQ(published, published_function_list());

    Json names = Json::array();
    for (const auto& method : page_methods()) {
        names.push_back(method.name);
    }
    // Object.keys lists names in the order they were added and Json arrays compare element by
    // element, so this checks the order as well as the set.
    EXPECT_EQ(live->js("return Object.keys(window.kel.api);"), names);
    EXPECT_EQ(names.size(), testing::page_contract().at("methods").size());
    EXPECT_EQ(live->js("return typeof window.kel.api.search_mods;"), "function");
}

TEST_F(MainWindowTest, PageCallsResolveWithTheBridgesResults) {
    // Settings keep their key order on the way to the page.
    EXPECT_EQ(live->js("return await window.kel.api.get_config();"), live->bridge->get_config());
    // An argument of the wrong type resolves to false here; it does not reject the promise.
    EXPECT_EQ(live->js("return await window.kel.api.open_url(5);"), false);
    EXPECT_EQ(live->js("return await window.kel.api.begin_window_drag();"), true);
    EXPECT_EQ(live->js("return await window.kel.api.is_maximized();"), false);

    // A call that changes settings reaches the store and its file.
    EXPECT_EQ(live->js("await window.kel.api.update_config({appearance: {theme: '夜间'}});"
                       "return (await window.kel.api.get_config()).appearance.theme;"),
              "夜间");
    EXPECT_EQ(live->config->get("appearance")["theme"], "夜间");
    EXPECT_NE(read_file(live->config->path()).find("夜间"), std::string::npos);
}

TEST_F(MainWindowTest, FailedCallsRejectWithAnErrorCarryingTheMessage) {
    // get_config takes no arguments, so a single one is already too many; the message names the
    // limit, 0, and the count received, 1.
    const Json too_many = live->js("return await window.kel.api.get_config(1);");
    EXPECT_EQ(too_many["thrown"], "get_config 最多接受 0 个参数，收到 1 个");
    EXPECT_EQ(too_many["error_object"], true);

    // An error that leaves the method keeps its own message.
    live->set_intercept([](const std::string& method, const Json&) -> std::optional<Json> {
        if (method == "get_downloads") {
            // Quotes, a backslash and a closing script tag are the characters that would get
            // mangled if the message were pasted into a script without escaping.
            throw std::runtime_error("下载列表不可用 \"quoted\" \\ </script>");
        }
        return std::nullopt;
    });
    EXPECT_EQ(live->js("return await window.kel.api.get_downloads();")["thrown"],
              "下载列表不可用 \"quoted\" \\ </script>");
    // The window outlives this test, so an intercept left in place would answer the calls of later
    // tests.
    live->set_intercept(nullptr);
}

TEST_F(MainWindowTest, ResultsComeBackAsDataNeverAsScript) {
    // Pasted between single quotes, this text would close the string and the call, then run the
    // assignment to __pwned. U+2028 is in it because older JavaScript engines end a string literal
    // there.
    const std::string hostile = "'); window.__pwned = true; ('\u2028</script>";
    live->set_intercept([&](const std::string& method, const Json&) -> std::optional<Json> {
        if (method == "get_close_behavior") {
            return Json(hostile);
        }
        return std::nullopt;
    });
    EXPECT_EQ(live->js("return await window.kel.api.get_close_behavior();"), hostile);
    EXPECT_EQ(live->js("return window.__pwned === undefined;"), true);
    // The intercept holds a reference to the local string above, so it must be gone before the
    // test returns.
    live->set_intercept(nullptr);
}

TEST_F(MainWindowTest, CallsRunConcurrentlySoABlockingCallHoldsUpNoOther) {
    // Each of the two calls waits until the other has arrived: only calls running
    // side by side can both see it.
    std::mutex mutex;
    std::condition_variable arrived_signal;
    int arrived = 0;
    live->set_intercept([&](const std::string& method, const Json&) -> std::optional<Json> {
        if (method != "game_running") {
            return std::nullopt;
        }
        std::unique_lock lock(mutex);
        ++arrived;
        arrived_signal.notify_all();
        // Waiting releases the mutex, which lets the second call in to raise arrived to 2 and wake
        // the first. Were the calls run one after the other, the first would time out after 10 s
        // with met false and the second would find 2 at once, giving false, true instead of true,
        // true.
        const bool met = arrived_signal.wait_for(lock, 10s, [&] { return arrived >= 2; });
        return Json({{"running", met}});
    });
    const Json both = live->js(
        "return await Promise.all([window.kel.api.game_running(), window.kel.api.game_running(),"
        " window.kel.api.open_url('')]);");
    // The intercept refers to the mutex, signal and counter on this stack frame, so it is removed
    // before they go.
    live->set_intercept(nullptr);
    EXPECT_EQ(both, Json::parse(R"([{"running": true}, {"running": true}, false])"));
}

TEST_F(MainWindowTest, ScriptsFromAnyThreadReachThePage) {
    EXPECT_EQ(live->js("return window.__early;"), "kept");

    // The join blocks the thread that runs the GTK loop, so evaluate_script has to return without
    // waiting for that loop; otherwise both threads would hang.
    std::thread sender([] {
        live->window->evaluate_script(
            "window.dispatchEvent(new CustomEvent('kel:test', {detail: {message: \"引号\\\" 与 \\\\ 和\\n换行\"}}));");
    });
    sender.join();
    ASSERT_TRUE(live->wait_for_page("window.__events.length === 1"));
    // The script passes through two levels of escaping, C++ and then JavaScript: four backslashes
    // in the source are two in the script and one in the page, and \\n ends up as a line break.
    EXPECT_EQ(live->js("return window.__events[0].message;"), "引号\" 与 \\ 和\n换行");
}

TEST_F(MainWindowTest, WindowCommandsRunFromWorkerThreads) {
    std::atomic<bool> done{false};
    std::optional<bool> maximized;
    std::thread query([&] {
        maximized = live->window->is_maximized();
        done = true;
    });
    // The worker's question is answered while this thread runs the loop, so pumping has to come
    // before the join. The join in turn comes before the assertion, because a failed ASSERT
    // returns and destroying a thread that is still joinable ends the program.
    const bool answered = pump_until([&] { return done.load(); });
    query.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(maximized, false);
}

TEST_F(MainWindowTest, WindowIsFramelessAndNineHundredBySixHundred) {
    GtkWindow* gtk = live->window->gtk_window();
    EXPECT_STREQ(gtk_window_get_title(gtk), "Tolvane Launcher");
    EXPECT_FALSE(gtk_window_get_decorated(gtk));
    EXPECT_TRUE(gtk_window_get_resizable(gtk));
    int width = 0, height = 0;
    gtk_window_get_size(gtk, &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 600);
    GtkAllocation page{};
    gtk_widget_get_allocation(live->window->page()->widget(), &page);
    EXPECT_EQ(page.x, 6);
    EXPECT_EQ(page.y, 6);
    // The page is inset by 6 pixels on each side, which leaves the window a band for resizing: 900
    // - 12 = 888 wide and 600 - 12 = 588 high.
    EXPECT_EQ(page.width, 900 - 12);
    EXPECT_EQ(page.height, 600 - 12);
}

TEST_F(MainWindowTest, ServesOnlyFilesInsideThePageFolder) {
    EXPECT_EQ(live->js("const r = await fetch('style.css'); return [r.status, r.headers.get('content-type')];"),
              Json::parse(R"([200, "text/css"])"));
    // The engine itself folds ../ and %2e%2e segments before it sends a request, while an encoded
    // slash, %2f, reaches the handler as written. The list therefore covers both the engine's and
    // the handler's part.
    for (const char* request :
         {"../secret.txt", "../../etc/passwd", "%2e%2e/secret.txt", "/..%2fsecret.txt", "escape.txt", "missing.js"}) {
        EXPECT_EQ(live->js(std::string("return (await fetch('") + request + "')).status;"), 404) << request;
    }
    // Other hosts of the scheme and local files are other origins: the fetch fails.
    for (const char* request : {"//etc/passwd", "tolvane://other/index.html", "file:///etc/passwd"}) {
        // A fetch that goes through returns the string 'read', which contains no key, so this is
        // true just when the fetch threw. The first address takes the page's scheme and makes
        // "etc" the host.
        EXPECT_TRUE(live->js(std::string("await fetch('") + request + "'); return 'read';").contains("thrown"))
            << request;
    }
}

TEST_F(MainWindowTest, StaysOnThePage) {
    LogCapture log;
    live->js("location.href = 'https://example.com/'; return 0;");
    ASSERT_TRUE(pump_until([&] { return log.contains("已拒绝离开页面的导航：https://example.com/"); }, 10s));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(live->window->page()->web_view())), "tolvane://app/index.html");
    EXPECT_EQ(live->js("return location.href;"), "tolvane://app/index.html");
}

// Scripts and links ask for new windows by different paths; each is refused, on any
// origin, and logged as a new window, not as a navigation.
TEST_F(MainWindowTest, OpensNoNewWindowAndLogsTheRefusalAsSuch) {
    const std::string openers[] = {
        "(address) => window.open(address)",
        "(address) => { const a = document.createElement('a'); a.href = address; a.target = '_blank';"
        " document.body.append(a); a.click(); a.remove(); }",
    };
    for (const std::string& opener : openers) {
        for (const std::string address : {"https://example.com/popup", "tolvane://app/index.html"}) {
            // A fresh capture for each case keeps an earlier refusal of the same address from
            // satisfying this one.
            LogCapture log;
            live->js("(" + opener + ")('" + address + "'); return 0;");
            EXPECT_TRUE(pump_until([&] { return log.contains("[WARNING] shell: 已拒绝打开新窗口：" + address); }, 10s))
                << opener << " " << address;
            EXPECT_FALSE(log.contains("已拒绝离开页面的导航")) << opener << " " << address;
        }
    }
    EXPECT_EQ(live->js("return location.href;"), "tolvane://app/index.html");
}

TEST_F(MainWindowTest, CloseAttemptIsVetoedWhileTheUserIsAsked) {
    live->config->set("close_behavior", "ask");
    gtk_window_close(live->window->gtk_window());
    // The count is exactly one, so this test relies on no earlier test having tried to close the
    // window with this setting.
    ASSERT_TRUE(live->wait_for_page("window.__closeAttempts === 1"));
    EXPECT_NE(live->window->gtk_window(), nullptr);
    EXPECT_FALSE(live->ended);
}

// Last of the suite's window tests: a reload republishes the API into the new page.
TEST_F(MainWindowTest, ReloadPublishesTheApiAgain) {
    LogCapture log;
    webkit_web_view_reload(live->window->page()->web_view());
    // The old page also has __apiReady at 1, so waiting for that alone could succeed before the
    // reload has happened. The log line, captured from before the reload, shows that the new page
    // has loaded.
    ASSERT_TRUE(pump_until([&] { return log.contains("[DEBUG] shell: loaded event fired"); }));
    ASSERT_TRUE(live->wait_for_page("window.__apiReady === 1"));
    EXPECT_EQ(live->js("return await window.kel.api.open_url('ftp://x');"), false);
}

}  // namespace
}  // namespace tolvane::testing
