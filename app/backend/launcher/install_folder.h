#pragma once

#include <filesystem>
#include <string>

namespace tolvane {

// The install folder that the setting `game_install_path` names. A blank setting
// names no folder at all (the empty path), never the working folder; a relative
// one is taken from the application folder, where config.json lives, so a
// portable set-up keeps working wherever it is moved or started from.
std::filesystem::path install_folder_from_setting(const std::string& setting,
                                                  const std::filesystem::path& application_folder);

}  // namespace tolvane
