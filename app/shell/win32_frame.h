#pragma once
// Rules of the frameless main window on Windows that need no window to check:
// its style, the resize band, where it goes when maximized and when a press on the
// page's drag region becomes a move.

#include <windows.h>

namespace tolvane::shell::win32 {

// The style of a frameless window that the system can still resize: the resizable
// frame added, the title bar removed, everything else as it was.
LONG_PTR frameless_resizable_style(LONG_PTR style);

// SetWindowPos flags that make the system recompute the frame for a new style
// while the window keeps its size, position and place in the z-order, and show it.
inline constexpr UINT FRAME_CHANGED_FLAGS = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW;

// The hit-test code for a point in client coordinates of a client area of the given
// size: HTLEFT, HTTOPRIGHT, ... in the band at the edges, HTCLIENT elsewhere and
// HTNOWHERE outside (frame::band_hit). A band of 0 (a maximized window) resizes nowhere.
LRESULT band_hit_test(POINT point, SIZE client, int band, int corner);

// The part of the client area the web view covers: all of it less the band.
RECT page_bounds(RECT client, int band);

// --- maximizing ---------------------------------------------------------------------
// A maximized window takes exactly the work area of its monitor, and its client
// area is the whole window, so neither the frame nor the taskbar's place is lost.

// The client area for a proposed window rectangle (WM_NCCALCSIZE): the whole window,
// which leaves the resizable frame no strip to draw; a maximized window never shows
// more than the work area of its monitor.
RECT client_area(RECT window, RECT work_area, bool maximized);

// ptMaxPosition and ptMaxSize of WM_GETMINMAXINFO for a window that should maximize
// onto `work_area` of `monitor`. The system reads both as if the window were on the
// primary monitor: it moves the position to the same place relative to the real
// monitor, and grows a size that covers the whole primary monitor by the difference
// between the two monitors. Where no size comes out as the work area's (a monitor
// larger than the primary whose work area still covers the primary's size) it comes
// out smaller, never over the taskbar or the next monitor, and fit_maximized()
// corrects the rest.
struct MaximizedPlacement {
    POINT position;
    POINT size;
};
MaximizedPlacement maximized_placement(SIZE primary_monitor, RECT monitor, RECT work_area);

// Puts a maximized window that is about to be sized (WM_WINDOWPOSCHANGING) onto the
// work area of its monitor. True when the position or size had to change.
bool fit_maximized(WINDOWPOS& position, RECT work_area);

// --- moving from the page -------------------------------------------------------------

// What a press held on the page's drag region leads to, checked while it lasts:
// nothing yet while the pointer stays within the system's drag threshold of the
// press, the system's move once it leaves it, and nothing at all once the button is
// up (a click or a double-click that the page keeps for itself).
enum class DragStep { wait, move, cancel };
DragStep drag_step(POINT press, POINT cursor, bool button_held, SIZE threshold);

}  // namespace tolvane::shell::win32
