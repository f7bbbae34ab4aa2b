// The frameless window's own rules: its style, and where the system resizes it.
#include <gtest/gtest.h>

#include "shell/webview2_frame.h"

namespace tolvane::testing {
namespace {

using shell::win32::band_hit_test;
using shell::win32::RESIZE_BAND;
using shell::win32::RESIZE_CORNER;

TEST(FrameStyle, GainsTheResizableFrameAndLosesTheTitleBarOnly) {
    const LONG_PTR frameless = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    EXPECT_EQ(shell::win32::frameless_resizable_style(frameless), frameless | WS_THICKFRAME);
    EXPECT_EQ(shell::win32::frameless_resizable_style(WS_OVERLAPPEDWINDOW),
              (WS_OVERLAPPEDWINDOW | WS_THICKFRAME) & ~WS_CAPTION);
    EXPECT_EQ(shell::win32::frameless_resizable_style(WS_CAPTION | WS_THICKFRAME), WS_THICKFRAME);
    // Keep size, position and z-order, recompute the frame, show the window.
    EXPECT_EQ(shell::win32::FRAME_CHANGED_FLAGS, 0x67u);
}

TEST(ResizeBand, EdgesAndCornersResizeAndTheRestIsThePage) {
    const SIZE client{900, 600};
    struct Case {
        POINT point;
        LRESULT expected;
    };
    const Case cases[] = {
        {{0, 0}, HTTOPLEFT},      {{5, 5}, HTTOPLEFT},         {{15, 0}, HTTOPLEFT},        {{0, 15}, HTTOPLEFT},
        {{16, 0}, HTTOP},         {{0, 16}, HTLEFT},           {{450, 0}, HTTOP},           {{450, 5}, HTTOP},
        {{450, 6}, HTCLIENT},     {{6, 6}, HTCLIENT},          {{450, 300}, HTCLIENT},      {{893, 300}, HTCLIENT},
        {{894, 300}, HTRIGHT},    {{899, 300}, HTRIGHT},       {{0, 300}, HTLEFT},          {{450, 594}, HTBOTTOM},
        {{450, 593}, HTCLIENT},   {{899, 0}, HTTOPRIGHT},      {{884, 0}, HTTOPRIGHT},      {{883, 0}, HTTOP},
        {{0, 599}, HTBOTTOMLEFT}, {{899, 599}, HTBOTTOMRIGHT}, {{899, 584}, HTBOTTOMRIGHT}, {{899, 583}, HTRIGHT},
        {{-1, 10}, HTNOWHERE},    {{900, 10}, HTNOWHERE},      {{10, 600}, HTNOWHERE},
    };
    for (const auto& [point, expected] : cases) {
        EXPECT_EQ(band_hit_test(point, client, RESIZE_BAND, RESIZE_CORNER), expected)
            << "at " << point.x << "," << point.y;
    }
}

TEST(ResizeBand, AMaximizedWindowHasNoBand) {
    for (const POINT point : {POINT{0, 0}, POINT{899, 300}, POINT{450, 599}}) {
        EXPECT_EQ(band_hit_test(point, {900, 600}, 0, RESIZE_CORNER), HTCLIENT) << point.x << "," << point.y;
    }
}

TEST(ResizeBand, ThePageCoversAllButTheBand) {
    const RECT page = shell::win32::page_bounds({0, 0, 900, 600}, RESIZE_BAND);
    EXPECT_EQ(page.left, 6);
    EXPECT_EQ(page.top, 6);
    EXPECT_EQ(page.right, 894);
    EXPECT_EQ(page.bottom, 594);
    const RECT maximized = shell::win32::page_bounds({0, 0, 1920, 1040}, 0);
    EXPECT_EQ(maximized.right, 1920);
    EXPECT_EQ(maximized.bottom, 1040);
    // A window squeezed below the band gives the page nothing rather than a negative size.
    const RECT squeezed = shell::win32::page_bounds({0, 0, 8, 4}, RESIZE_BAND);
    EXPECT_GE(squeezed.right, squeezed.left);
    EXPECT_GE(squeezed.bottom, squeezed.top);
}

}  // namespace
}  // namespace tolvane::testing
