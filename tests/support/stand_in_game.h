#pragma once
// The game as the launcher's tests see it: a program that records how it was
// started into "record" in its working folder, then runs until it is ended.

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::testing {

// Puts the stand-in game at `exe`.
void install_stand_in_game(const std::filesystem::path& exe);

struct StartedGame {
    std::string cwd;
    std::vector<std::string> arguments;
};

// Waits for the record of the stand-in started in `folder`, ends that game and
// returns what it recorded. Throws std::runtime_error when no record appears.
StartedGame end_started_game(const std::filesystem::path& folder);

}  // namespace tolvane::testing
