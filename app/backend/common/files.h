#pragma once
// File reading shared by several modules.

#include <filesystem>
#include <string>

namespace tolvane {

// The whole content of the file; throws std::system_error "无法读取 <path>".
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace tolvane
