#include "backend/launcher/game_launcher.h"

namespace tolvane {

GameLauncher::GameLauncher(std::filesystem::path game_dir, std::string exe_name)
    : _game_dir(std::move(game_dir)), _exe_name(std::move(exe_name)) {}
std::filesystem::path GameLauncher::game_root() const { return _game_dir; }
std::filesystem::path GameLauncher::exe_path() const { return _game_dir / _exe_name; }
bool GameLauncher::exists() const { return false; }
void GameLauncher::launch(const std::string&) const {}

}  // namespace tolvane
