#pragma once

#include <memory>

namespace tolvane {

class Bridge;
class Config;
class Window;

// Decides a close attempt of the main window from the user's close_behavior:
// true lets the window close, false keeps it open.
bool handle_close_attempt(Config& config, Bridge& bridge, Window* window);

}  // namespace tolvane
