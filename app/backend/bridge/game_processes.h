#pragma once
// Rules for recognising and ending game processes; the bridge's process commands
// are built on them.

#include <string>
#include <string_view>
#include <vector>

#include "backend/common/json.h"

namespace tolvane {

// An image name under which the game runs: lower-cased and without white space,
// it begins with "rustedwarfare" ("RustedWarfare -64.exe", "Rusted Warfare.exe").
bool is_game_image_name(std::string_view image_name);

// The game image names of `image_names`, in order, repeats kept.
std::vector<std::string> game_image_names(const std::vector<std::string>& image_names);

// Each name once, in order of first appearance.
std::vector<std::string> distinct_names(const std::vector<std::string>& names);

// The page result of kill_game once every distinct game image name was handled:
// `ended` and `failed` in the order the names were handled, both empty when no
// game process ran.
Json kill_game_result(const std::vector<std::string>& ended, const std::vector<std::string>& failed);

}  // namespace tolvane
