/*
 * Computes the frameless window's style, hit-test codes, rectangles and drag decisions purely from
 * the arguments, with no state between calls. For maximizing, maximized_placement() proposes a
 * size in advance and fit_maximized() corrects the actual one in place.
 */
#include "shell/win32_frame.h"

#include "shell/window_frame.h"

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
    // WS_CAPTION is more than one bit and includes WS_BORDER, so the mask clears the thin border
    // along with the title bar.
    return (style | WS_THICKFRAME) & ~static_cast<LONG_PTR>(WS_CAPTION);
}

LRESULT band_hit_test(POINT point, SIZE client, int band, int corner) {
    switch (frame::band_hit(point.x, point.y, client.cx, client.cy, band, corner)) {
        case frame::BandHit::outside:
            return HTNOWHERE;
        case frame::BandHit::page:
            return HTCLIENT;
        case frame::BandHit::north_west:
            return HTTOPLEFT;
        case frame::BandHit::north:
            return HTTOP;
        case frame::BandHit::north_east:
            return HTTOPRIGHT;
        case frame::BandHit::west:
            return HTLEFT;
        case frame::BandHit::east:
            return HTRIGHT;
        case frame::BandHit::south_west:
            return HTBOTTOMLEFT;
        case frame::BandHit::south:
            return HTBOTTOM;
        case frame::BandHit::south_east:
            return HTBOTTOMRIGHT;
    }
    return HTNOWHERE;
}

RECT page_bounds(RECT client, int band) {
    // A client 10 wide with a band of 8 gives left 8 and right 2; right is then raised to 8, so
    // the result is empty rather than inverted.
    RECT bounds{client.left + band, client.top + band, client.right - band, client.bottom - band};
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
    // With a 1920x1080 primary, a 2560x1440 monitor and a 2560x1400 work area, the size becomes
    // 1920x1040. A work area smaller than the primary in either dimension is left as it is, since
    // the system adds nothing to it.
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
    // With SWP_NOMOVE set, x and y carry no meaning, so they can't show that the window is already
    // in place.
    const bool position_unset = (position.flags & SWP_NOMOVE) != 0;
    if (!position_unset && position.x == work_area.left && position.y == work_area.top &&
        position.cx == width_of(work_area) && position.cy == height_of(work_area)) {
        return false;
    }
    position.x = work_area.left;
    position.y = work_area.top;
    position.cx = width_of(work_area);
    position.cy = height_of(work_area);
    // Without clearing this flag the system would ignore the x and y just written.
    position.flags &= ~static_cast<UINT>(SWP_NOMOVE);
    return true;
}

DragStep drag_step(POINT press, POINT cursor, bool button_held, SIZE threshold) {
    if (!button_held) {
        return DragStep::cancel;
    }
    const LONG dx = cursor.x - press.x, dy = cursor.y - press.y;
    // Leaving the threshold on one axis is enough, and the comparison is strict: with a threshold
    // of 4, an offset of 4 still waits and 5 or -5 moves.
    const bool past = dx > threshold.cx || -dx > threshold.cx || dy > threshold.cy || -dy > threshold.cy;
    return past ? DragStep::move : DragStep::wait;
}

}  // namespace tolvane::shell::win32
