// The frameless window's own rules: its style, where the system resizes it, where it
// goes when maximized, and when a press on the page's drag region moves it.
#include <gtest/gtest.h>

#include <string>

#include "shell/win32_frame.h"
#include "shell/window_frame.h"

namespace tolvane::testing {
namespace {

using shell::frame::RESIZE_BAND;
using shell::frame::RESIZE_CORNER;
using shell::win32::band_hit_test;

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

// --- maximizing ---------------------------------------------------------------------

// What the system makes of ptMaxPosition and ptMaxSize on the monitor the window
// maximizes onto: the position moves to the same place relative to that monitor; a
// size that covers the whole primary monitor grows by the difference between the
// two monitors, any other is taken as it is.
RECT system_maximized_rect(shell::win32::MaximizedPlacement placement, SIZE primary, RECT monitor) {
    POINT size = placement.size;
    if (size.x >= primary.cx && size.y >= primary.cy) {
        size.x += (monitor.right - monitor.left) - primary.cx;
        size.y += (monitor.bottom - monitor.top) - primary.cy;
    }
    const LONG left = monitor.left + placement.position.x, top = monitor.top + placement.position.y;
    return {left, top, left + size.x, top + size.y};
}

bool same_rect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::string text(const RECT& rect) {
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")-(" + std::to_string(rect.right) + "," +
           std::to_string(rect.bottom) + ")";
}

struct MonitorCase {
    const char* name;
    RECT monitor;
    RECT work_area;
    // Whether ptMaxSize can say the work area's size at all; where it cannot, the
    // window is fitted as it is placed (fit_maximized).
    bool size_expressible;
};

// The primary monitor is 1920 x 1080 at the origin in every case.
constexpr SIZE PRIMARY{1920, 1080};
const MonitorCase MONITORS[] = {
    {"primary, taskbar at the bottom", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true},
    {"primary, taskbar at the top", {0, 0, 1920, 1080}, {0, 40, 1920, 1080}, true},
    {"primary, taskbar on the left", {0, 0, 1920, 1080}, {62, 0, 1920, 1080}, true},
    {"primary, taskbar on the right", {0, 0, 1920, 1080}, {0, 0, 1858, 1080}, true},
    {"primary, no taskbar", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
    {"larger monitor to the right, no taskbar", {1920, 0, 4480, 1440}, {1920, 0, 4480, 1440}, true},
    {"larger monitor to the left, no taskbar", {-2560, -360, 0, 1080}, {-2560, -360, 0, 1080}, true},
    {"larger monitor above, no taskbar", {-320, -1440, 2240, 0}, {-320, -1440, 2240, 0}, true},
    {"larger monitor to the right, taskbar at the bottom", {1920, 0, 4480, 1440}, {1920, 0, 4480, 1392}, false},
    {"larger monitor to the left, taskbar on the left", {-2560, -360, 0, 1080}, {-2498, -360, 0, 1080}, false},
    {"larger monitor to the left, taskbar at the top", {-2560, -360, 0, 1080}, {-2560, -312, 0, 1080}, false},
    {"larger monitor, taskbar leaving less than the primary", {1920, 0, 3840, 1200}, {1920, 0, 3840, 1060}, true},
    {"smaller monitor to the right, taskbar at the bottom", {1920, 0, 3200, 1024}, {1920, 0, 3200, 984}, true},
    {"portrait monitor to the left", {-1080, -840, 0, 1080}, {-1080, -840, 0, 1040}, true},
};

TEST(Maximize, TheSystemPlacesTheWindowOnTheWorkAreaOfItsOwnMonitor) {
    for (const auto& [name, monitor, work_area, size_expressible] : MONITORS) {
        const auto placement = shell::win32::maximized_placement(PRIMARY, monitor, work_area);
        const RECT placed = system_maximized_rect(placement, PRIMARY, monitor);
        if (size_expressible) {
            EXPECT_TRUE(same_rect(placed, work_area)) << name << ": " << text(placed);
        } else {
            // Never over the taskbar or onto the next monitor, whatever is left to fit.
            EXPECT_TRUE(inside(placed, work_area)) << name << ": " << text(placed);
            EXPECT_EQ(placed.left, work_area.left) << name;
            EXPECT_EQ(placed.top, work_area.top) << name;
        }
    }
}

TEST(Maximize, PlacingAMaximizedWindowFitsItToTheWorkArea) {
    for (const auto& [name, monitor, work_area, size_expressible] : MONITORS) {
        // Where the system would put it from our limits, and where it would without
        // them (over the whole monitor, or grown past it).
        const RECT proposals[] = {
            system_maximized_rect(shell::win32::maximized_placement(PRIMARY, monitor, work_area), PRIMARY, monitor),
            monitor,
            {monitor.left, monitor.top, monitor.right + 640, monitor.bottom + 360},
        };
        for (const RECT& proposal : proposals) {
            WINDOWPOS position{nullptr,
                               nullptr,
                               proposal.left,
                               proposal.top,
                               proposal.right - proposal.left,
                               proposal.bottom - proposal.top,
                               SWP_NOZORDER | SWP_NOACTIVATE};
            const bool changed = shell::win32::fit_maximized(position, work_area);
            const RECT fitted{position.x, position.y, position.x + position.cx, position.y + position.cy};
            EXPECT_TRUE(same_rect(fitted, work_area)) << name << " from " << text(proposal);
            EXPECT_EQ(changed, !same_rect(proposal, work_area)) << name << " from " << text(proposal);
            EXPECT_EQ(position.flags, static_cast<UINT>(SWP_NOZORDER | SWP_NOACTIVATE)) << name;
        }
    }
}

TEST(Maximize, PlacingOnlyTheZOrderOrAPositionWithoutASizeIsLeftAlone) {
    const RECT work_area{1920, 0, 4480, 1392};
    WINDOWPOS z_order{nullptr, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE};
    EXPECT_FALSE(shell::win32::fit_maximized(z_order, work_area));
    EXPECT_EQ(z_order.flags, static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_EQ(z_order.cx, 0);

    // A new size without a position still lands on the work area.
    WINDOWPOS size_only{nullptr, nullptr, 0, 0, 3000, 2000, SWP_NOMOVE | SWP_NOZORDER};
    EXPECT_TRUE(shell::win32::fit_maximized(size_only, work_area));
    EXPECT_EQ(size_only.flags, static_cast<UINT>(SWP_NOZORDER));
    EXPECT_EQ(size_only.x, 1920);
    EXPECT_EQ(size_only.cx, 2560);
    EXPECT_EQ(size_only.cy, 1392);
}

TEST(ClientArea, IsTheWholeWindowSoNoFrameStripShowsAndAMaximizedOneStaysOnItsWorkArea) {
    const RECT work_area{-2560, -360, 0, 1040};
    struct Case {
        const char* name;
        RECT window;
        bool maximized;
        RECT expected;
    };
    const Case cases[] = {
        {"restored", {-1500, 100, -600, 700}, false, {-1500, 100, -600, 700}},
        {"restored across the monitor's edge", {-300, 100, 600, 700}, false, {-300, 100, 600, 700}},
        {"maximized on the work area", work_area, true, work_area},
        {"maximized with the frame hanging off", {-2568, -368, 8, 1048}, true, work_area},
        {"maximized over the taskbar", {-2560, -360, 0, 1080}, true, work_area},
    };
    for (const auto& [name, window, maximized, expected] : cases) {
        const RECT client = shell::win32::client_area(window, work_area, maximized);
        EXPECT_TRUE(same_rect(client, expected)) << name << ": " << text(client);
    }
}

// --- moving from the page -------------------------------------------------------------

TEST(PageDrag, MovesOnlyOnceThePointerLeavesTheThresholdWithTheButtonHeld) {
    using shell::win32::DragStep;
    const POINT press{-1200, 300};  // on a monitor left of the primary
    const SIZE threshold{4, 4};
    struct Case {
        POINT cursor;
        bool held;
        DragStep expected;
    };
    const Case cases[] = {
        {{-1200, 300}, true, DragStep::wait},    {{-1196, 300}, true, DragStep::wait},
        {{-1204, 304}, true, DragStep::wait},    {{-1195, 300}, true, DragStep::move},
        {{-1205, 300}, true, DragStep::move},    {{-1200, 305}, true, DragStep::move},
        {{-1200, 295}, true, DragStep::move},    {{-1200, 300}, false, DragStep::cancel},
        {{-1100, 400}, false, DragStep::cancel},
    };
    for (const auto& [cursor, held, expected] : cases) {
        EXPECT_EQ(shell::win32::drag_step(press, cursor, held, threshold), expected)
            << cursor.x << "," << cursor.y << (held ? " held" : " released");
    }
    // The threshold is the system's, which may differ by axis.
    EXPECT_EQ(shell::win32::drag_step(press, {-1194, 300}, true, {6, 2}), DragStep::wait);
    EXPECT_EQ(shell::win32::drag_step(press, {-1200, 303}, true, {6, 2}), DragStep::move);
}

}  // namespace
}  // namespace tolvane::testing
