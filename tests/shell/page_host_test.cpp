// The page as every engine hosts it, driven by a fake engine: when scripts reach the
// page, what a dying page process leads to, where the view may go, which replies get
// back to the page and what the shell messages do.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/page_host.h"
#include "shell/page_scripts.h"
#include "support/log_capture.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using shell::PageHost;
using shell::ProcessEnd;

// Runs PageHost against an engine that only records its orders, so each test plays the engine's
// part by hand: it reports loads, replaced documents and dead processes, then looks at what the
// host asked for in return. Harness supplies the rest of the surroundings, namely a clock the test
// sets, hooks that count or collect, and a queue in which replies wait until the test delivers
// them. Everything runs on one thread, so the order of events is exactly the order of the calls.
// Most tests walk a table of steps, with a new Harness for each row.
constexpr const char* ADDRESS = "tolvane://app/index.html";
// The host evaluates this script for each new page, so it turns up in the engine's record between
// the tests' own scripts.
const std::string API_READY = shell::scripts::API_READY_SCRIPT;

// Loads, scripts and reloads go into one list, which keeps their order relative to each other.
// Nothing is reported back to the host: after a "reload" the page stays away until the test calls
// load_page.
class FakeEngine final : public shell::PageEngine {
public:
    void load(const std::string& address) override { did.push_back("load " + address); }
    void evaluate(const std::string& script) override { did.push_back(script); }
    void reload() override { did.push_back("reload"); }

    std::vector<std::string> did;
};

// A host over the fake engine. Calls run at once; their replies wait in `to_gui`
// until the test delivers them, as the GUI thread's loop would.
struct Harness {
    // Members are destroyed in reverse order, so the host, declared after the engine and the lists
    // its callbacks write to, goes before them.
    FakeEngine engine;
    std::vector<std::function<void()>> to_gui;
    std::vector<std::string> failures;
    int drags = 0;
    // The host reads the time through a lambda that returns this field, so changing it moves the
    // host's clock at once.
    PageHost::Clock::time_point now{};
    std::unique_ptr<PageHost> host;
    // The number of the latest navigation. It is raised before each start, and an end counts only
    // if it carries the number of the latest start.
    std::uint64_t navigation = 0;

    // The callbacks hold this, so a Harness must stay where it was built and not be moved.
    Harness() {
        shell::PageCallThreads threads{[](std::function<void()> task) { task(); },
                                       [this](std::function<void()> call) { to_gui.push_back(std::move(call)); }};
        shell::PageHostHooks hooks{[this] { ++drags; }, [this](const std::string& why) { failures.push_back(why); }};
        host = std::make_unique<PageHost>(
            engine, ADDRESS, [](const std::string& method, const Json&) { return Json("answer to " + method); },
            std::move(threads), std::move(hooks), [this] { return now; });
    }

    // A navigation that brings a new page, as the engines report one.
    void load_page() {
        // All three reports are needed: the start makes the page not ready, the replacement marks
        // a new document, and the successful end under the same number makes it ready and releases
        // the kept scripts.
        host->load_started(++navigation);
        host->document_replaced();
        host->load_finished(navigation, true);
    }
    void deliver_replies() {
        // The queue is emptied before the first call runs, so a reply that posts another call adds
        // to a new list and not to the one being walked.
        for (auto& call : std::exchange(to_gui, {})) {
            call();
        }
    }
};

// --- readiness and kept scripts ----------------------------------------------------

TEST(PageHostTest, ScriptsReachOnlyAReadyPageAndWaitInOrderOtherwise) {
    enum Step { script_a, script_b, page_loads, load_starts, replaced, finishes, fails_in_place, crashes, engine_gone };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> evaluated;
        size_t kept;
    };
    // In the third row the first load gives API_READY, then "a" and "b" are both kept, one before
    // and one after the document is replaced, and the end releases them behind a second API_READY.
    // In the last row "a" is dropped with the engine and "b", sent afterwards, is kept, which
    // leaves one in the queue and nothing evaluated.
    const Case cases[] = {
        {"scripts before the first page run after it is told of the API",
         {script_a, script_b, page_loads},
         {API_READY, "a", "b"},
         0},
        {"a ready page takes scripts at once", {page_loads, script_a}, {API_READY, "a"}, 0},
        {"a navigation under way holds scripts until it ends",
         {page_loads, load_starts, script_a, replaced, script_b, finishes},
         {API_READY, API_READY, "a", "b"},
         0},
        {"a navigation that ends without a new page runs what waited without a new API event",
         {page_loads, load_starts, script_a, fails_in_place},
         {API_READY, "a"},
         0},
        {"a dead page process keeps scripts for the reloaded page",
         {page_loads, crashes, script_a, page_loads},
         {API_READY, "reload", API_READY, "a"},
         0},
        {"an engine that went drops what it kept", {script_a, engine_gone, script_b}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (Step step : c.steps) {
            switch (step) {
                case script_a:
                    h.host->run_script("a");
                    break;
                case script_b:
                    h.host->run_script("b");
                    break;
                case page_loads:
                    h.load_page();
                    break;
                case load_starts:
                    h.host->load_started(++h.navigation);
                    break;
                case replaced:
                    h.host->document_replaced();
                    break;
                case finishes:
                    h.host->load_finished(h.navigation, true);
                    break;
                case fails_in_place:
                    // No document_replaced came before this failed end, so the old page is still
                    // in place and has already been told of the API.
                    h.host->load_finished(h.navigation, false);
                    break;
                case crashes:
                    h.host->process_gone(ProcessEnd::crashed, "gone");
                    break;
                case engine_gone:
                    h.host->engine_gone();
                    break;
            }
        }
        EXPECT_EQ(h.engine.did, c.evaluated);
        EXPECT_EQ(h.host->queued_scripts(), c.kept);
    }
}

TEST(PageHostTest, TheEndOfASupersededNavigationChangesNothing) {
    Harness h;
    h.load_page();
    h.host->load_started(++h.navigation);
    // The second navigation is under way when the end of the first is reported again, even as a
    // success. Accepting it would make the page ready too early and send "a" to a document about
    // to go.
    h.host->load_finished(h.navigation - 1, true);
    h.host->run_script("a");
    EXPECT_FALSE(h.host->ready());
    EXPECT_EQ(h.engine.did, std::vector<std::string>{API_READY});
}

// --- a dying page process ----------------------------------------------------------

TEST(PageHostTest, ADeadPageProcessFailsTheEngineIsReloadedOrIsGivenUp) {
    enum Step { load, crash, end_for_good, navigate, restart };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> did;  // of the engine, after the first page's load
        size_t failures;
        bool lost;
    };
    // Three reloads in a row are allowed, so the fourth crash loses the page and asks for no
    // further reload. After a restart the count begins again, which is why the last row reaches a
    // fourth reload. A crash with no page loaded since the start or restart goes to the failure
    // hook instead, and the page does not count as lost.
    const Case cases[] = {
        {"before any page loaded the engine itself failed", {crash}, {}, 1, false},
        {"a crash reloads the page", {load, crash}, {"reload"}, 0, false},
        {"an end no reload mends loses the page", {load, end_for_good}, {}, 0, true},
        {"crashes in a row spend the allowance, then the page is lost",
         {load, crash, load, crash, load, crash, load, crash},
         {"reload", "reload", "reload"},
         0,
         true},
        {"a new navigation brings a lost page back", {load, end_for_good, navigate}, {}, 0, false},
        {"a restarted engine has loaded nothing yet", {load, crash, restart, crash}, {"reload"}, 1, false},
        {"a restarted engine has its whole allowance",
         {load, crash, load, crash, load, crash, restart, load, crash},
         {"reload", "reload", "reload", "reload"},
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (Step step : c.steps) {
            // Each load is followed by a crash one second later, too short a time for the page to
            // win its allowance back.
            h.now += 1s;
            switch (step) {
                case load:
                    h.load_page();
                    break;
                case crash:
                    h.host->process_gone(ProcessEnd::crashed, "网页进程异常退出");
                    break;
                case end_for_good:
                    h.host->process_gone(ProcessEnd::for_good, "网页进程异常退出");
                    break;
                case navigate:
                    h.host->load_started(++h.navigation);
                    break;
                case restart:
                    h.host->restart();
                    break;
            }
        }
        // Each load adds an API_READY, which is of no interest here; without them the list shows
        // just the reloads.
        std::vector<std::string> did;
        for (const auto& entry : h.engine.did) {
            if (entry != API_READY) {
                did.push_back(entry);
            }
        }
        EXPECT_EQ(did, c.did);
        EXPECT_EQ(h.failures.size(), c.failures);
        EXPECT_EQ(h.host->page_lost(), c.lost);
        // Holds for each row, as they all end with a dead process or with a navigation still under
        // way.
        EXPECT_FALSE(h.host->ready());
    }
}

TEST(PageHostTest, ReloadsAndLossesAreLoggedInTheEnginesWords) {
    LogCapture log;
    Harness h;
    // Nothing has loaded yet, so this counts as a failure of the engine, and the hook gets the
    // engine's words unchanged.
    h.host->process_gone(ProcessEnd::crashed, "浏览器进程异常退出");
    EXPECT_EQ(h.failures, std::vector<std::string>{"浏览器进程异常退出"});
    h.load_page();
    // The reasons differ from step to step, so that each search of the shared log finds the line
    // of its own step.
    h.host->process_gone(ProcessEnd::crashed, "网页进程超出内存限制");
    EXPECT_TRUE(log.contains("网页进程超出内存限制，重新加载页面"));
    h.load_page();
    h.host->process_gone(ProcessEnd::for_good, "网页进程异常退出");
    // Giving up is logged once in the engine's words, without the addition about reloading that a
    // crash gets.
    EXPECT_EQ(log.matching("网页进程异常退出").size(), 1u);
    EXPECT_FALSE(log.contains("网页进程异常退出，重新加载页面"));
}

// --- where the view may go ---------------------------------------------------------------

TEST(PageHostTest, TheViewStaysOnThePagesOriginAndOnlyThePageSpeaks) {
    LogCapture log;
    Harness h;
    EXPECT_EQ(h.host->address(), ADDRESS);
    // The origin is the scheme and host without the path, and it is what addresses are compared
    // with.
    EXPECT_EQ(h.host->origin(), "tolvane://app");
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"tolvane://app/index.html#mods", true}, {"TOLVANE://APP/other.html", true},        {"about:blank", true},
        {"https://example.com/", false},         {"tolvane://elsewhere/index.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(h.host->allow_navigation(c.address), c.allowed);
        // The address is part of the text searched for, so one capture serves all rows without a
        // refusal in one being taken for another's.
        EXPECT_EQ(log.contains(std::string("已拒绝离开页面的导航：") + c.address), !c.allowed);
        EXPECT_EQ(h.host->from_page(c.address), c.allowed && std::string(c.address) != "about:blank");
    }
    h.host->refuse_new_window("https://example.com/popup");
    EXPECT_TRUE(log.contains("已拒绝打开新窗口：https://example.com/popup"));
}

// --- page calls ----------------------------------------------------------------------------

TEST(PageHostTest, RepliesReachOnlyThePageThatAsked) {
    enum Step { nothing, reload_same_page, new_page, navigation_fails_in_place, crash, host_gone, next_run };
    const struct {
        const char* name;
        Step between;  // the call and its reply
        bool answered;
    } cases[] = {
        {"the asking page is still there", nothing, true},
        {"a navigation that left the page in place", navigation_fails_in_place, true},
        {"a crashed page waiting for its reload", crash, true},
        {"a new page replaced it", new_page, false},
        {"the page was reloaded", reload_same_page, false},
        {"the host is gone", host_gone, false},
        {"the engine went and the next run loaded its page", next_run, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.load_page();
        std::vector<std::string> replies;
        // The worker runs the call at once, inside page_call, so by the time this returns the
        // answer is already waiting in to_gui and the step below falls between answer and
        // delivery.
        h.host->page_call(R"({"method":"get_config","args":[]})",
                          [&](const std::string& envelope) { replies.push_back(envelope); });
        switch (c.between) {
            case nothing:
                break;
            case reload_same_page:
                h.host->process_gone(ProcessEnd::crashed, "gone");
                h.load_page();
                break;
            case new_page:
                h.load_page();
                break;
            case navigation_fails_in_place:
                h.host->load_started(++h.navigation);
                h.host->load_finished(h.navigation, false);
                break;
            case crash:
                h.host->process_gone(ProcessEnd::crashed, "gone");
                break;
            case host_gone:
                // The waiting reply belongs to the Harness and outlives the host, so its delivery
                // has to notice that the host is gone and not touch it.
                h.host.reset();
                break;
            case next_run:
                // The first page after a restart must not pass for the page that asked, which it
                // would if documents were numbered from the beginning again.
                h.host->engine_gone();
                h.host->restart();
                h.load_page();
                break;
        }
        // The reply is queued in each case, even where it will be dropped: the decision falls on
        // delivery, not when the answer is posted.
        ASSERT_EQ(h.to_gui.size(), 1u);
        h.deliver_replies();
        if (c.answered) {
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(Json::parse(replies[0]), Json::parse(R"({"ok":true,"value":"answer to get_config"})"));
        } else {
            EXPECT_TRUE(replies.empty());
        }
    }
}

TEST(PageHostTest, AMalformedCallIsRefusedAtOnceWithoutAWorker) {
    Harness h;
    h.load_page();
    std::vector<std::string> replies;
    h.host->page_call("{not json", [&](const std::string& envelope) { replies.push_back(envelope); });
    // The empty queue shows that the refusal was given inside page_call and never went through the
    // threads.
    EXPECT_TRUE(h.to_gui.empty());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], shell::reply_envelope(false, shell::INVALID_CALL_ERROR));
}

// --- shell messages -----------------------------------------------------------------------

TEST(PageHostTest, OnlyTheDragMessageAsksTheWindowToMove) {
    Harness h;
    // The match is exact, so "Drag" and the empty message do nothing and two of the six messages
    // count.
    for (const char* message : {"drag", "painted", "painted", "", "Drag", "drag"}) {
        h.host->shell_message(message);
    }
    EXPECT_EQ(h.drags, 2);
    EXPECT_TRUE(h.engine.did.empty());
}

TEST(PageHostTest, LoadingOpensThePagesAddress) {
    Harness h;
    h.host->load();
    // The load is the whole record, so building the host does not open the page by itself.
    EXPECT_EQ(h.engine.did, std::vector<std::string>{std::string("load ") + ADDRESS});
}

TEST(PageHostTest, TheLastDropIsHandedOutOnceAndNotToTheNextPage) {
    Harness h;
    h.load_page();
    const std::vector<std::string> first = {"/home/u/a.rwmod", "/home/u/b.tmx"};
    const std::vector<std::string> second = {"/home/u/c.zip"};
    h.host->files_dropped(first);
    // A second drop replaces the first and is not added to it, so the next take yields just c.zip;
    // taking also empties the store.
    h.host->files_dropped(second);
    EXPECT_EQ(h.host->take_dropped_files(), second);
    EXPECT_TRUE(h.host->take_dropped_files().empty());

    h.host->files_dropped(first);
    // A new document discards a drop nobody took, so the next page cannot pick up files that were
    // dropped on the one before it.
    h.load_page();
    EXPECT_TRUE(h.host->take_dropped_files().empty());
}

}  // namespace
}  // namespace tolvane::testing
