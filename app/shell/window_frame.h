#pragma once
// The main window as both window systems draw it: its title, size and dialog titles,
// and the band at its border that resizes it. No toolkit calls here.

namespace tolvane::shell::frame {

inline constexpr const char* TITLE = "Tolvane Launcher";
inline constexpr const wchar_t* WIDE_TITLE = L"Tolvane Launcher";
inline constexpr int WIDTH = 900;
inline constexpr int HEIGHT = 600;
inline constexpr const char* FILE_DIALOG_TITLE = "选择文件";
inline constexpr const char* FOLDER_DIALOG_TITLE = "选择文件夹";

// The band at each edge in which the window is resized (at 96 dpi); along each edge
// the last RESIZE_CORNER pixels resize diagonally.
inline constexpr int RESIZE_BAND = 6;
inline constexpr int RESIZE_CORNER = 16;

// Where a point of a window falls: outside it, on the page, or on an edge or corner of the band.
enum class BandHit { outside, page, north_west, north, north_east, west, east, south_west, south, south_east };

// For a point in window coordinates of a window `width` x `height`; a band of 0 (a
// maximized window) resizes nowhere.
constexpr BandHit band_hit(double x, double y, int width, int height, int band, int corner) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return BandHit::outside;
    }
    const bool in_left = x < band, in_right = x >= width - band;
    const bool in_top = y < band, in_bottom = y >= height - band;
    if (!in_left && !in_right && !in_top && !in_bottom) {
        return BandHit::page;
    }
    const bool near_left = x < corner, near_right = x >= width - corner;
    const bool near_top = y < corner, near_bottom = y >= height - corner;
    const bool top = in_top || ((in_left || in_right) && near_top);
    const bool bottom = in_bottom || ((in_left || in_right) && near_bottom);
    const bool left = in_left || ((in_top || in_bottom) && near_left);
    const bool right = in_right || ((in_top || in_bottom) && near_right);
    if (top && left) return BandHit::north_west;
    if (top && right) return BandHit::north_east;
    if (bottom && left) return BandHit::south_west;
    if (bottom && right) return BandHit::south_east;
    if (top) return BandHit::north;
    if (bottom) return BandHit::south;
    if (left) return BandHit::west;
    return BandHit::east;
}

}  // namespace tolvane::shell::frame
