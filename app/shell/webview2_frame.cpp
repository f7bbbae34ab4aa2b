#include "shell/webview2_frame.h"

namespace tolvane::shell::win32 {

LONG_PTR frameless_resizable_style(LONG_PTR style) {
    return (style | WS_THICKFRAME) & ~static_cast<LONG_PTR>(WS_CAPTION);
}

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
    if (bounds.right < bounds.left) {
        bounds.right = bounds.left;
    }
    if (bounds.bottom < bounds.top) {
        bounds.bottom = bounds.top;
    }
    return bounds;
}

}  // namespace tolvane::shell::win32
