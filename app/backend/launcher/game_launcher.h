#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {

inline constexpr const char* DEFAULT_EXE_NAME = "RustedWarfare.exe";

// Where the installed game really is, and starting it. Immutable: every query
// looks at the disk again, so one instance is safe to share between threads.
class GameLauncher {
public:
    explicit GameLauncher(std::filesystem::path game_dir, std::string exe_name = DEFAULT_EXE_NAME);

    const std::filesystem::path& game_dir() const { return _game_dir; }
    const std::string& exe_name() const { return _exe_name; }

    std::filesystem::path game_root() const;
    std::filesystem::path exe_path() const;
    bool exists() const;

    // Starts the game detached. Throws GameNotFound or platform::ProcessError.
    void launch(const std::string& raw_args = "") const;

private:
    std::filesystem::path _game_dir;
    std::string _exe_name;
};

}  // namespace tolvane
