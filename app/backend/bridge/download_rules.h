#pragma once
// Pure rules of the download commands.

#include <filesystem>
#include <string>

#include "backend/common/json.h"

namespace tolvane {

// Downloads of mods and maps are written here inside the install folder, and the
// game archive beside it. The launcher's game search skips folders that start with "_".
inline constexpr const char* TEMP_FOLDER = "_kel_tmp";
// A mod's or map's download file: its folder name followed by this.
inline constexpr const char* RESOURCE_DOWNLOAD_SUFFIX = ".tmp";
// A blank install folder names no folder: downloading into the working folder instead
// would scatter the game where the launcher never looks for it.
inline constexpr const char* NO_INSTALL_FOLDER = "未设置游戏安装目录，请先在设置中选择安装目录";
// The refusal of a command that changes files for a kind other than "mod" or "map".
inline constexpr const char* UNKNOWN_KIND = "未知资源类型";

// kind + "_" + the first ten lowercase hex digits of MD5("kind:title:address").
std::string resource_task_id(const std::string& kind, const std::string& title, const std::string& address);

// The speed-limit setting (KiB/s, a number or a text holding one; absent or empty
// is 0) in bytes per second; 0.0 means no limit. Throws std::invalid_argument for
// a value that is no number.
double speed_limit_from_setting(const Json& setting);

// The folder that holds the install folder; a root is its own parent.
std::filesystem::path parent_of_install_folder(const std::filesystem::path& game_dir);

}  // namespace tolvane
