// Game commands and game processes.
#include "backend/bridge/bridge.h"

namespace tolvane {

Json Bridge::get_game_status() { throw std::logic_error("get_game_status: not built yet"); }
Json Bridge::launch_game(const Json&) { throw std::logic_error("launch_game: not built yet"); }
Json Bridge::kill_game() { throw std::logic_error("kill_game: not built yet"); }
Json Bridge::game_running() { throw std::logic_error("game_running: not built yet"); }
std::vector<std::string> Bridge::_find_game_processes() { return {}; }

}  // namespace tolvane
