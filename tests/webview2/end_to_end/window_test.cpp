// The packaged program's window under Wine with the stand-in engine: its frame and
// resize band, the page's window calls, and what closing does.
#include <gtest/gtest.h>

#include "end_to_end/packaged_launcher.h"
#include "support/wait_until.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// LostPage derives from this fixture too, so its parameterized tests are skipped in the same way
// when there is no package.
class PackagedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (package_folder().empty()) {
            GTEST_SKIP() << "no unzipped package in TOLVANE_WINDOWS_PACKAGE";
        }
    }
};

// Rectangles come as [left, top, right, bottom], so {100, 50, 1000, 650} is 900 wide and 600 high.
int width(const Json& rect) {
    return rect[2].get<int>() - rect[0].get<int>();
}
int height(const Json& rect) {
    return rect[3].get<int>() - rect[1].get<int>();
}

// Polls, because the window belongs to another process and changes in its own time. The fallback
// is the opposite of `value`, so a field missing from the answer counts as not there yet.
bool window_state_becomes(PackagedLauncher& launcher, const char* field, bool value) {
    return wait_until([&] { return launcher.window().value(field, !value) == value; }, ENGINE_WAIT);
}

TEST_F(PackagedWindow, IsAFramelessWindowWithAResizeBand) {
    PackagedLauncher launcher;
    const Json window = launcher.window();
    EXPECT_EQ(window["title"], "Tolvane Launcher");
    EXPECT_TRUE(window["visible"]);
    EXPECT_EQ(width(window["window"]), 900) << window;
    EXPECT_EQ(height(window["window"]), 600) << window;
    // WS_CAPTION is made of two bits, one of which is WS_BORDER. Comparing with the whole mask
    // lets a single bit remain and fails only when both are set.
    EXPECT_NE(window["style"].get<std::uint32_t>() & WS_CAPTION, static_cast<std::uint32_t>(WS_CAPTION)) << window;
    // The sizing style stays although no frame is drawn; it is what makes the window resizable for
    // the system.
    EXPECT_TRUE(window["style"].get<std::uint32_t>() & WS_THICKFRAME) << window;

    // Screen points by the client area's edges: the outer 6 px resize, corners 16 px along.
    const Json client = window["client"];
    const int left = client[0].get<int>(), top = client[1].get<int>();
    // The right and bottom of a rectangle lie just outside it, so one is taken off to get the last
    // pixel inside.
    const int right = client[2].get<int>() - 1, bottom = client[3].get<int>() - 1;
    const int middle_x = (left + right) / 2, middle_y = (top + bottom) / 2;
    struct Probe {
        int x, y;
        LRESULT expected;
    };
    // Both sides of each limit are probed. left + 5 is the sixth and last pixel of the band and
    // left + 6 is already page. At left + 10 on the top row the point is within 6 px of the top
    // and 16 px of the left, so it counts as the corner and not as the top edge.
    const Probe probes[] = {
        {middle_x, middle_y, HTCLIENT},      {left, middle_y, HTLEFT},       {left + 5, middle_y, HTLEFT},
        {left + 6, middle_y, HTCLIENT},      {right, middle_y, HTRIGHT},     {middle_x, top, HTTOP},
        {middle_x, bottom, HTBOTTOM},        {left, top, HTTOPLEFT},         {right, top, HTTOPRIGHT},
        {left, bottom, HTBOTTOMLEFT},        {right, bottom, HTBOTTOMRIGHT}, {left + 10, top, HTTOPLEFT},
        {right, bottom - 10, HTBOTTOMRIGHT}, {middle_x, top + 6, HTCLIENT},
    };
    Json points = Json::array();
    for (const Probe& probe : probes) {
        points.push_back({probe.x, probe.y});
    }
    // All points go in one command and the answers come back in the same order, so one index
    // serves both lists.
    const Json answers = launcher.engine().command("hit_test", {{"points", points}})["answers"];
    for (size_t index = 0; index < std::size(probes); ++index) {
        EXPECT_EQ(answers[index], probes[index].expected) << "at " << points[index];
    }

    // The page fills the client area inside the band.
    const auto bounds = launcher.engine().wait_for(event_named("bounds"));
    ASSERT_TRUE(bounds);
}

TEST_F(PackagedWindow, ThePagesWindowCallsChangeTheRealWindow) {
    PackagedLauncher launcher;
    // Kept to show later that restoring brings back the very same rectangle, position included.
    const Json restored = launcher.window();
    EXPECT_EQ(launcher.call("is_maximized")["value"], false);

    ASSERT_EQ(launcher.call("toggle_max_window")["ok"], true);
    // An ok reply only says that the call was answered; the state is read from the window itself.
    ASSERT_TRUE(window_state_becomes(launcher, "maximized", true));
    const Json maximized = launcher.window();
    // A window with a sizing border would normally maximize a little past the screen edges.
    // Equality with the work area rules that out and also keeps the taskbar uncovered.
    EXPECT_EQ(maximized["window"], maximized["work_area"]) << maximized;
    EXPECT_EQ(launcher.call("is_maximized")["value"], true);
    // Maximized, there is no band: the page takes the whole client area.
    const Json band = launcher.engine().command(
        "hit_test", {{"points", Json::array({Json::array({maximized["client"][0], maximized["client"][1]})})}});
    // The same top left pixel answers HTTOPLEFT when the window is restored.
    EXPECT_EQ(band["answers"][0], HTCLIENT);

    ASSERT_EQ(launcher.call("toggle_max_window")["ok"], true);
    ASSERT_TRUE(window_state_becomes(launcher, "maximized", false));
    EXPECT_EQ(launcher.window()["window"], restored["window"]);

    ASSERT_EQ(launcher.call("minimize_window")["ok"], true);
    EXPECT_TRUE(window_state_becomes(launcher, "minimized", true));
    EXPECT_TRUE(launcher.running());
}

// Counts without overlap, since the search goes on behind each hit: "aa" is found twice in "aaaa".
// `part` must not be empty, or the search would never advance.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A second start of the same program folder hands over: it ends with success, and
// the first window comes back to the front with its page and settings as they were.
TEST_F(PackagedWindow, ASecondStartBringsTheFirstWindowToTheFront) {
    // "minimize" differs from the "ask" that a program without a config reports, so the check at
    // the end can tell kept settings from defaults.
    PackagedLauncher launcher(Json{{"close_behavior", "minimize"}});
    ASSERT_EQ(launcher.call("minimize_window")["ok"], true);
    ASSERT_TRUE(window_state_becomes(launcher, "minimized", true));
    const std::string settings = launcher.config_text();
    const size_t events_before = launcher.engine().event_count();

    WindowsChild second(launcher.folder() / "tolvane-launcher.exe", L"");
    // The bounded wait comes first, so a second program that stays open fails the test here and
    // never reaches wait().
    ASSERT_TRUE(wait_until([&] { return !second.running(); }, ENGINE_WAIT));
    EXPECT_EQ(second.wait(), 0u);

    ASSERT_TRUE(wait_until(
        [&] {
            // One snapshot serves both conditions, and the fallbacks make a missing field count as
            // not yet in front.
            const Json window = launcher.window();
            return window.value("foreground", false) && !window.value("minimized", true);
        },
        ENGINE_WAIT))
        << launcher.window();
    EXPECT_TRUE(launcher.running());
    EXPECT_EQ(launcher.config_text(), settings);
    // The same page, neither loaded again nor navigated away.
    EXPECT_FALSE(launcher.engine().wait_for(event_named("navigate"), 0ms, events_before));
    // With a limit of 0 ms only events already received are looked at, from the mark taken before
    // the second start.
    EXPECT_FALSE(launcher.engine().wait_for(event_named("reload"), 0ms, events_before));
    EXPECT_EQ(launcher.call("get_close_behavior")["value"], "minimize");
    // Both starts use the same folder and so the same log. A single start line means that the
    // second one handed over before it logged a start of its own.
    EXPECT_EQ(occurrences(launcher.log(), "Tolvane Launcher 启动"), 1u) << launcher.log();
}

// Recognizes the script by which the program asks the page what a close should do.
bool hook_asked(const Json& event) {
    return event.value("event", "") == "execute_script" &&
           event.value("script", "").find("onCloseAttempt") != std::string::npos;
}

TEST_F(PackagedWindow, AskingClosesOnlyOnThePagesAnswer) {
    PackagedLauncher launcher(Json{{"close_behavior", "ask"}});
    StandInDriver& engine = launcher.engine();
    ASSERT_TRUE(engine.command("close")["posted"]);
    ASSERT_TRUE(engine.wait_for(hook_asked));
    EXPECT_TRUE(launcher.window()["exists"]);

    // A page that does not answer keeps the window; the next close asks again.
    const size_t before = engine.event_count();
    ASSERT_TRUE(engine.command("close")["posted"]);
    // Searched from `before`, since the question from the first close is still in the list and
    // would match at once.
    ASSERT_TRUE(engine.wait_for(hook_asked, ENGINE_WAIT, before));
    EXPECT_TRUE(launcher.window()["exists"]);
    EXPECT_FALSE(launcher.window()["minimized"]);

    // The page's dialog chose to exit.
    launcher.post_call("close_window");
    // The exit is what is waited for here, not a reply to close_window, which may no longer come
    // from a program that is ending.
    ASSERT_TRUE(launcher.wait_for_exit());
    EXPECT_EQ(launcher.exit_status(), 0u);
}

TEST_F(PackagedWindow, MinimizingOnCloseKeepsTheProgram) {
    PackagedLauncher launcher(Json{{"close_behavior", "minimize"}});
    ASSERT_TRUE(launcher.engine().command("close")["posted"]);
    EXPECT_TRUE(window_state_becomes(launcher, "minimized", true));
    EXPECT_TRUE(launcher.running());
    // Checked after the window has minimized, when the close has been dealt with and a question to
    // the page would have come before it.
    EXPECT_FALSE(launcher.engine().wait_for(hook_asked, 0ms));
}

TEST_F(PackagedWindow, ExitingOnCloseEndsWithSuccess) {
    PackagedLauncher launcher(Json{{"close_behavior", "exit"}});
    ASSERT_TRUE(launcher.engine().command("close")["posted"]);
    ASSERT_TRUE(launcher.wait_for_exit());
    EXPECT_EQ(launcher.exit_status(), 0u);
    // The engine's report of the close travels on its own connection and may come
    // in after the exit has been seen.
    EXPECT_TRUE(launcher.engine().wait_for(event_named("closed"), 10s)) << "the controller was never closed";
}

// The page's process dies: reloaded up to the limit, then given up; a close then
// no longer waits for a page that cannot answer, unless it only minimizes.
struct LostPageCase {
    // Serves as the configured close behaviour and as the end of the test's name, so it may hold
    // only characters that are valid there.
    const char* behavior;
    // Whether a close ends the program once the page has been given up; otherwise the window must
    // minimize.
    bool exits;
};

class LostPage : public PackagedWindow, public ::testing::WithParamInterface<LostPageCase> {};

TEST_P(LostPage, IsReloadedThreeTimesThenGivenUpAndCloseStillFollowsTheBehaviour) {
    PackagedLauncher launcher(Json{{"close_behavior", GetParam().behavior}});
    StandInDriver& engine = launcher.engine();
    for (int crash = 1; crash <= 3; ++crash) {
        SCOPED_TRACE(crash);
        // Taken anew for each crash, so the reload of the round before cannot pass for this one.
        const size_t before = engine.event_count();
        engine.command("process_failed", {{"kind", "render_process_exited"}});
        ASSERT_TRUE(engine.wait_for(event_named("reload"), ENGINE_WAIT, before));
        ASSERT_TRUE(engine.wait_for(
            [](const Json& event) { return event.value("script", "").find("kel:api-ready") != std::string::npos; },
            ENGINE_WAIT, before));
        // The call shows that the reloaded page is connected again, not merely that a reload was
        // requested.
        EXPECT_EQ(launcher.call("get_close_behavior")["value"], GetParam().behavior);
    }
    const size_t before = engine.event_count();
    engine.command("process_failed", {{"kind", "render_process_exited"}});
    // Four crashes logged, three of them with a reload.
    ASSERT_TRUE(wait_until([&] { return occurrences(launcher.log(), "网页进程异常退出") == 4; }, ENGINE_WAIT))
        << launcher.log();
    // This text begins with the shorter one counted above, so those four include these three; the
    // one left over is the crash that was given up.
    EXPECT_EQ(occurrences(launcher.log(), "网页进程异常退出，重新加载页面"), 3u) << launcher.log();
    // The fourth crash is already in the log, so its handling has begun, and `before` leaves the
    // three earlier reloads out.
    EXPECT_FALSE(engine.wait_for(event_named("reload"), 0ms, before));

    ASSERT_TRUE(engine.command("close")["posted"]);
    if (GetParam().exits) {
        ASSERT_TRUE(launcher.wait_for_exit());
        EXPECT_EQ(launcher.exit_status(), 0u);
    } else {
        EXPECT_TRUE(window_state_becomes(launcher, "minimized", true));
        EXPECT_TRUE(launcher.running());
    }
    // `before` precedes both the last crash and the close. Even with "ask" no question may be
    // sent, because nobody is left to answer it.
    EXPECT_FALSE(engine.wait_for(hook_asked, 0ms, before));
}

// The names end in ask, minimize and exit instead of numbers, so a failure shows its case.
INSTANTIATE_TEST_SUITE_P(Behaviours, LostPage,
                         ::testing::Values(LostPageCase{"ask", true}, LostPageCase{"minimize", false},
                                           LostPageCase{"exit", true}),
                         [](const auto& info) { return std::string(info.param.behavior); });

TEST_F(PackagedWindow, ABrowserProcessGoneIsNotReloaded) {
    PackagedLauncher launcher(Json{{"close_behavior", "ask"}});
    StandInDriver& engine = launcher.engine();
    const size_t before = engine.event_count();
    engine.command("process_failed", {{"kind", "browser_process_exited"}});
    // The log line shows that the failure was noticed, which gives the check for a missing reload
    // its meaning.
    ASSERT_TRUE(launcher.wait_for_log("浏览器进程异常退出")) << launcher.log();
    EXPECT_FALSE(engine.wait_for(event_named("reload"), 0ms, before));
    ASSERT_TRUE(engine.command("close")["posted"]);
    // The behaviour is "ask", yet the program must end without an answer, since the page went with
    // the browser process.
    ASSERT_TRUE(launcher.wait_for_exit());
    EXPECT_EQ(launcher.exit_status(), 0u);
}

}  // namespace
}  // namespace tolvane::testing
