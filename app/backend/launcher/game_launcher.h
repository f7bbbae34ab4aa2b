#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvane {

inline constexpr const char* DEFAULT_EXE_NAME = "RustedWarfare.exe";

// The game executable is not where the launcher looks for it. The text names the path.
class GameNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An executable found while looking for the game: the folder it was found in, and the file.
struct GameCandidate {
    std::filesystem::path folder;
    std::filesystem::path file;
};

// How well an executable's file name matches the game; higher is better.
int score_game_executable(const std::string& file_name, const std::string& exe_name);

// Where the installed game really is, and starting it. Immutable: every query
// looks at the disk again, so one instance is safe to share between threads.
class GameLauncher {
public:
    explicit GameLauncher(std::filesystem::path game_dir, std::string exe_name = DEFAULT_EXE_NAME);

    const std::filesystem::path& game_dir() const { return _game_dir; }
    const std::string& exe_name() const { return _exe_name; }

    // The folder that holds the game executable; the install folder when none is found.
    std::filesystem::path game_root() const;
    // The game executable; a path also when no such file exists.
    std::filesystem::path exe_path() const;
    bool exists() const;

    // Starts the game detached with the user's argument text; a hold that tells
    // when it ends, where the system gives one. Throws GameNotFound or
    // platform::ProcessError.
    std::unique_ptr<platform::ProcessWatch> launch(const std::string& raw_args = "") const;

private:
    std::optional<std::filesystem::path> _resolve_real_root() const;
    static std::vector<GameCandidate> _scan_candidates(const std::filesystem::path& root);

    std::filesystem::path _game_dir;
    std::string _exe_name;
};

}  // namespace tolvane
