/*
 * Plain arithmetic on rectangles, points and style bits for a frameless window: it touches no
 * window and keeps no state, so each result follows from its arguments alone. The main window
 * calls it while handling its messages, for hit tests, page bounds, the maximized size and the
 * decision to start a drag.
 */
#include "shell/webview2_frame.h"

namespace tolvane::shell::win32 {
namespace {

LONG width_of(const RECT& rect) {
    return rect.right - rect.left;
}

LONG height_of(const RECT& rect) {
    return rect.bottom - rect.top;
}

}  // namespace

LONG_PTR frameless_resizable_style(LONG_PTR style) {
    return (style | WS_THICKFRAME) & ~static_cast<LONG_PTR>(WS_CAPTION);
}

// With a client of 900 x 600, a band of 6 and corners of 16, (3, 300) gives HTLEFT, (3, 10) gives
// HTTOPLEFT and (10, 10) gives HTCLIENT: corners only lengthen along the band.
LRESULT band_hit_test(POINT point, SIZE client, int band, int corner) {
    const LONG x = point.x, y = point.y;
    if (x < 0 || y < 0 || x >= client.cx || y >= client.cy) {
        return HTNOWHERE;
    }
    const bool in_left = x < band, in_right = x >= client.cx - band;
    const bool in_top = y < band, in_bottom = y >= client.cy - band;
    if (!in_left && !in_right && !in_top && !in_bottom) {
        return HTCLIENT;
    }
    const bool near_left = x < corner, near_right = x >= client.cx - corner;
    const bool near_top = y < corner, near_bottom = y >= client.cy - corner;
    const bool top = in_top || ((in_left || in_right) && near_top);
    const bool bottom = in_bottom || ((in_left || in_right) && near_bottom);
    const bool left = in_left || ((in_top || in_bottom) && near_left);
    const bool right = in_right || ((in_top || in_bottom) && near_right);
    // Corners are tried before edges; in a window so small that opposite bands overlap, top and
    // left win.
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    if (left) return HTLEFT;
    return HTRIGHT;
}

RECT page_bounds(RECT client, int band) {
    RECT bounds{client.left + band, client.top + band, client.right - band, client.bottom - band};
    // A client narrower than two bands would turn the rectangle inside out: width 10 with band 6
    // gives left 6 and right 4, so right becomes 6.
    if (bounds.right < bounds.left) {
        bounds.right = bounds.left;
    }
    if (bounds.bottom < bounds.top) {
        bounds.bottom = bounds.top;
    }
    return bounds;
}

RECT client_area(RECT window, RECT work_area, bool maximized) {
    if (!maximized) {
        return window;
    }
    RECT client{};
    if (!IntersectRect(&client, &window, &work_area)) {
        return window;  // not on that monitor at all: nothing better to go by
    }
    return client;
}

MaximizedPlacement maximized_placement(SIZE primary_monitor, RECT monitor, RECT work_area) {
    MaximizedPlacement placement{{work_area.left - monitor.left, work_area.top - monitor.top},
                                 {width_of(work_area), height_of(work_area)}};
    const auto covers_primary = [&](POINT size) {
        return size.x >= primary_monitor.cx && size.y >= primary_monitor.cy;
    };
    // For a 2560 x 1400 work area on a 2560 x 1440 monitor beside a 1920 x 1080 primary, 640 and
    // 360 come off, leaving 1920 x 1040.
    if (covers_primary(placement.size)) {
        // The system will add the monitors' difference: take it off beforehand.
        placement.size.x -= width_of(monitor) - primary_monitor.cx;
        placement.size.y -= height_of(monitor) - primary_monitor.cy;
    }
    return placement;
}

bool fit_maximized(WINDOWPOS& position, RECT work_area) {
    if (position.flags & SWP_NOSIZE) {
        return false;
    }
    const bool position_unset = (position.flags & SWP_NOMOVE) != 0;
    if (!position_unset && position.x == work_area.left && position.y == work_area.top &&
        position.cx == width_of(work_area) && position.cy == height_of(work_area)) {
        return false;
    }
    position.x = work_area.left;
    position.y = work_area.top;
    position.cx = width_of(work_area);
    position.cy = height_of(work_area);
    // x and y now hold the wanted place, which the system would ignore with SWP_NOMOVE set.
    position.flags &= ~static_cast<UINT>(SWP_NOMOVE);
    return true;
}

DragStep drag_step(POINT press, POINT cursor, bool button_held, SIZE threshold) {
    if (!button_held) {
        return DragStep::cancel;
    }
    const LONG dx = cursor.x - press.x, dy = cursor.y - press.y;
    // Strictly past: with a threshold of 4, a distance of 4 still waits and 5 moves.
    const bool past = dx > threshold.cx || -dx > threshold.cx || dy > threshold.cy || -dy > threshold.cy;
    return past ? DragStep::move : DragStep::wait;
}

}  // namespace tolvane::shell::win32
