// Pointer work on a real window (resize band, drag region), the screenshot, and
// the close attempt that lets the window go.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "live_window.h"
#include "support/log_capture.h"
#include "support/test_processes.h"

// Last: X11's macros (None, Bool, Status) would break GoogleTest's declarations.
#include <gdk/gdkx.h>

namespace tolvane::testing {
namespace {

// Runs an xdotool command line while the test thread keeps the GUI responsive.
bool run_pointer_script(const std::string& xdotool_args) {
    std::atomic<bool> finished{false};
    int status = -1;
    std::thread runner([&] {
        status = std::system(("xdotool " + xdotool_args).c_str());
        finished = true;
    });
    pump_until([&] { return finished.load(); }, 20s);
    runner.join();
    return status == 0;
}

std::string at(int x, int y) {
    return std::to_string(x) + " " + std::to_string(y);
}

// The test page's background is #1d2330; the window's own is light.
bool page_pixel_is_dark(GdkPixbuf* picture, int x, int y) {
    const guchar* pixel =
        gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) + x * gdk_pixbuf_get_n_channels(picture);
    return pixel[0] < 0x40 && pixel[1] < 0x40 && pixel[2] < 0x50;
}

class WindowInteractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        write_test_page(_page_dir.path());
        _live = std::make_unique<LiveWindow>(_page_dir.path());
        ASSERT_TRUE(_live->wait_for_page("window.__apiReady === 1"));
        // Placed, mapped and drawn before the pointer goes to work.
        ASSERT_TRUE(pump_until([&] { return _live->frame().width == 900; }));
    }

    TempDir _page_dir;
    std::unique_ptr<LiveWindow> _live;
};

TEST_F(WindowInteractionTest, ResizesFromTheBandAtTheRightEdge) {
    const GdkRectangle before = _live->frame();
    const int x = before.x + before.width - 3;
    const int y = before.y + before.height / 2;
    ASSERT_TRUE(run_pointer_script("mousemove " + at(x, y) + " sleep 0.2 mousedown 1 sleep 0.2 mousemove " +
                                   at(x + 60, y) + " sleep 0.2 mousemove " + at(x + 120, y) + " sleep 0.3 mouseup 1"));
    ASSERT_TRUE(pump_until([&] { return _live->frame().width >= before.width + 100; }, 5s))
        << "width " << _live->frame().width;
    EXPECT_EQ(_live->frame().height, before.height);
}

TEST_F(WindowInteractionTest, ResizesFromTheBottomRightCorner) {
    const GdkRectangle before = _live->frame();
    const int x = before.x + before.width - 2;
    const int y = before.y + before.height - 2;
    ASSERT_TRUE(run_pointer_script("mousemove " + at(x, y) + " sleep 0.2 mousedown 1 sleep 0.2 mousemove " +
                                   at(x + 30, y + 40) + " sleep 0.2 mousemove " + at(x + 60, y + 80) +
                                   " sleep 0.3 mouseup 1"));
    ASSERT_TRUE(pump_until([&] { return _live->frame().height >= before.height + 60; }, 5s));
    EXPECT_GE(_live->frame().width, before.width + 40);
}

TEST_F(WindowInteractionTest, DragRegionMovesTheWindowAndItsButtonsStayClickable) {
    const GdkRectangle before = _live->frame();
    const int x = before.x + 200;
    const int y = before.y + 6 + 20;  // inside the page's title bar
    ASSERT_TRUE(run_pointer_script("mousemove " + at(x, y) + " sleep 0.2 mousedown 1 sleep 0.4 mousemove " +
                                   at(x + 20, y + 15) + " sleep 0.2 mousemove " + at(x + 50, y + 40) +
                                   " sleep 0.2 mousemove " + at(x + 80, y + 60) + " sleep 0.3 mouseup 1"));
    ASSERT_TRUE(pump_until([&] { return _live->frame().x >= before.x + 60; }, 5s)) << "x " << _live->frame().x;
    EXPECT_GE(_live->frame().y, before.y + 40);
    EXPECT_EQ(_live->frame().width, before.width);

    // The page's own button in the title bar gets its click instead of a move.
    _live->js("document.getElementById('close').onclick = () => { window.__clicked = true; }; return 0;");
    const GdkRectangle moved = _live->frame();
    const Json box = _live->js(
        "const r = document.getElementById('close').getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    const int bx = moved.x + 6 + box[0].get<int>();
    const int by = moved.y + 6 + box[1].get<int>();
    ASSERT_TRUE(run_pointer_script("mousemove " + at(bx, by) + " sleep 0.2 click 1"));
    EXPECT_TRUE(_live->wait_for_page("window.__clicked === true", 5s));
    EXPECT_EQ(_live->frame().x, moved.x);
}

TEST_F(WindowInteractionTest, DoubleClickOnTheDragRegionReachesThePage) {
    _live->js("document.getElementById('title').ondblclick = () => { window.__doubled = true; }; return 0;");
    const GdkRectangle before = _live->frame();
    ASSERT_TRUE(run_pointer_script("mousemove " + at(before.x + 300, before.y + 26) +
                                   " sleep 0.2 click --repeat 2 --delay 80 1"));
    EXPECT_TRUE(_live->wait_for_page("window.__doubled === true", 5s));
    EXPECT_EQ(_live->frame().x, before.x);
}

TEST_F(WindowInteractionTest, SavesAScreenshot) {
    const auto artifacts = std::filesystem::path(TOLVANE_TEST_BIN_DIR) / ".." / "artifacts";
    std::filesystem::create_directories(artifacts);
    const auto shot = artifacts / "shell-window.png";
    std::filesystem::remove(shot);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(_live->window->gtk_window()));
    const int width = gdk_window_get_width(surface);
    const int height = gdk_window_get_height(surface);
    // Taken once the page's dark background is on screen, not the window's own.
    GdkPixbuf* picture = nullptr;
    const bool page_shown = pump_until([&] {
        if (picture) {
            g_object_unref(picture);
        }
        picture = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
        return picture && page_pixel_is_dark(picture, width / 2, height / 2);
    });
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(page_shown);
    EXPECT_FALSE(page_pixel_is_dark(picture, 2, height / 2)) << "the resize band shows the window's background";
    EXPECT_TRUE(gdk_pixbuf_save(picture, shot.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

TEST_F(WindowInteractionTest, CloseAttemptsOnlyMinimizeWhenTheUserChoseMinimize) {
    _live->config->set("close_behavior", "minimize");
    for (int attempt = 0; attempt < 2; ++attempt) {
        gtk_window_close(_live->window->gtk_window());
        pump_until([] { return false; }, 300ms);
        ASSERT_FALSE(_live->ended);
        ASSERT_NE(_live->window->gtk_window(), nullptr);
    }
    EXPECT_EQ(_live->js("return window.__closeAttempts;"), 0) << "the page is not asked";
}

// The test minimizes the window as a window manager does, by unmapping it, which GDK
// reports as iconified; under Xvfb no window manager is there to do it. When the
// window shows again relative to the question depends on the window manager: the
// bridge's close tests hold the order of the calls.
TEST_F(WindowInteractionTest, CloseAttemptBringsAMinimizedWindowBackOnlyToAskTheUser) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(_live->window->gtk_window()));
    ASSERT_TRUE(GDK_IS_X11_WINDOW(surface));
    const auto minimized = [&] { return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0; };
    struct Case {
        const char* behavior;
        bool shown;
        int page_asked;
    };
    for (const Case& c : {Case{"minimize", false, 0}, Case{"ask", true, 1}}) {
        ASSERT_TRUE(run_pointer_script("windowunmap --sync " + std::to_string(gdk_x11_window_get_xid(surface))));
        ASSERT_TRUE(pump_until(minimized, 5s)) << c.behavior;
        _live->config->set("close_behavior", c.behavior);

        gtk_window_close(_live->window->gtk_window());
        ASSERT_TRUE(_live->wait_for_page("window.__closeAttempts === " + std::to_string(c.page_asked)));

        if (c.shown) {
            EXPECT_TRUE(pump_until([&] { return !minimized(); }, 5s)) << c.behavior;
        } else {
            pump_until([] { return false; }, 300ms);
            EXPECT_TRUE(minimized()) << c.behavior;
        }
        EXPECT_FALSE(_live->ended) << c.behavior;
    }
}

TEST_F(WindowInteractionTest, CloseAttemptEndsTheGameAndTheWindowWhenTheUserChoseExit) {
    GameProcessLock only_game_processes_here;
    adopt_orphans();
    TempDir game_dir;
    copy_program("/bin/sleep", game_dir / "RustedWarfare.exe");
    ChildProcess game(game_dir / "RustedWarfare.exe", {(game_dir / "RustedWarfare.exe").string(), "60"});
    LogCapture log;
    _live->config->set("close_behavior", "exit");
    gtk_window_close(_live->window->gtk_window());
    ASSERT_TRUE(pump_until([&] { return _live->ended; }));
    EXPECT_EQ(_live->window->gtk_window(), nullptr);
    EXPECT_TRUE(wait_until([&] { return !process_running(game.pid()); }));
    EXPECT_TRUE(log.contains("[INFO] tolvane: 启动器退出，已自动结束游戏进程"));
    // A window that is gone refuses further work instead of hanging its caller.
    std::atomic<bool> refused{false};
    std::thread([&] {
        try {
            _live->window->minimize();
        } catch (const shell::WindowGoneError&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
    EXPECT_THROW(_live->window->evaluate_script("1"), shell::WindowGoneError);
}

TEST_F(WindowInteractionTest, CloseWindowFromThePageDestroysIt) {
    // Not awaited: the page may be gone before an answer could come back.
    _live->window->evaluate_script("window.kel.api.close_window();");
    ASSERT_TRUE(pump_until([&] { return _live->ended; }));
}

}  // namespace
}  // namespace tolvane::testing
