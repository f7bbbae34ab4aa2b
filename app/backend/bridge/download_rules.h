#pragma once
// Pure rules of the download commands.

#include <filesystem>
#include <string>

#include "backend/common/json.h"

namespace tolvane {

// kind + "_" + the first ten lowercase hex digits of MD5("kind:title:address").
std::string resource_task_id(const std::string& kind, const std::string& title, const std::string& address);

// The speed-limit setting (KiB/s, a number or a text holding one; absent or empty
// is 0) in bytes per second; 0.0 means no limit. Throws std::invalid_argument for
// a value that is no number.
double speed_limit_from_setting(const Json& setting);

// The folder that holds the install folder; a root is its own parent.
std::filesystem::path parent_of_install_folder(const std::filesystem::path& game_dir);

}  // namespace tolvane
