#pragma once
// What closing the main window does, by the user's close_behavior. The page's
// set_close_behavior and get_close_behavior and the shell's closing handler all
// take their rules from here.

#include <array>
#include <string_view>

namespace tolvane {

class Bridge;
class Config;
class Window;

inline constexpr std::string_view CLOSE_ASK = "ask";
inline constexpr std::string_view CLOSE_MINIMIZE = "minimize";
inline constexpr std::string_view CLOSE_EXIT = "exit";
// The values set_close_behavior stores; anything else is stored as "ask".
inline constexpr std::array<std::string_view, 3> CLOSE_BEHAVIORS = {CLOSE_MINIMIZE, CLOSE_EXIT, CLOSE_ASK};

// Decides one close attempt of the main window: true lets the window close, false
// keeps it open. "exit" ends the game's processes first; "minimize" minimizes;
// anything else brings the window before the user and asks the page through its
// close hook, or, when the page can no longer answer, lets the window close.
bool handle_close_attempt(Config& config, Bridge& bridge, Window* window, bool page_answers = true);

}  // namespace tolvane
