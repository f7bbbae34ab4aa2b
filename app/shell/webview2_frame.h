#pragma once
// Rules of the frameless main window on Windows that need no window to check:
// its style and the resize band.

#include <windows.h>

namespace tolvane::shell::win32 {

// The band at each edge of a frameless window in which the system resizes it;
// along each edge the last CORNER pixels resize diagonally.
inline constexpr int RESIZE_BAND = 6;
inline constexpr int RESIZE_CORNER = 16;

// The style of a frameless window that the system can still resize: the resizable
// frame added, the title bar removed, everything else as it was.
LONG_PTR frameless_resizable_style(LONG_PTR style);

// SetWindowPos flags that make the system recompute the frame for a new style
// while the window keeps its size, position and place in the z-order, and show it.
inline constexpr UINT FRAME_CHANGED_FLAGS = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW;

// The hit-test code for a point in client coordinates of a client area of the given
// size: HTLEFT, HTTOPRIGHT, ... in the band at the edges, HTCLIENT elsewhere and
// HTNOWHERE outside. A band of 0 (a maximized window) resizes nowhere.
LRESULT band_hit_test(POINT point, SIZE client, int band, int corner);

// The part of the client area the web view covers: all of it less the band.
RECT page_bounds(RECT client, int band);

}  // namespace tolvane::shell::win32
