#include "backend/bridge/download_rules.h"

#include <stdexcept>

#include "backend/common/text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

constexpr size_t TASK_HASH_LENGTH = 10;
constexpr double BYTES_PER_KIB = 1024.0;

}  // namespace

// The same resource always gets the same id; one title at two addresses gets two.
std::string resource_task_id(const std::string& kind, const std::string& title, const std::string& address) {
    return kind + "_" + platform::md5_hex(kind + ":" + title + ":" + address).substr(0, TASK_HASH_LENGTH);
}

// The setting in KiB/s as bytes per second; 0.0 means no limit. Throws
// std::invalid_argument for a value that is no number.
double speed_limit_from_setting(const Json& setting) {
    double kib = 0.0;
    if (setting.is_null()) {
        return 0.0;
    }
    if (setting.is_number() || setting.is_boolean()) {
        kib = setting.is_boolean() ? (setting.get<bool>() ? 1.0 : 0.0) : setting.get<double>();
    } else if (setting.is_string()) {
        const std::string text = trim_whitespace(setting.get<std::string>());
        if (text.empty()) {
            return 0.0;
        }
        size_t used = 0;
        try {
            kib = std::stod(text, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != text.size()) {
            throw std::invalid_argument("下载限速设置不是数字：" + setting.get<std::string>());
        }
    } else {
        throw std::invalid_argument("下载限速设置不是数字");
    }
    return kib > 0 ? kib * BYTES_PER_KIB : 0.0;
}

// The folder that holds the install folder; a root is its own parent.
fs::path parent_of_install_folder(const fs::path& game_dir) {
    fs::path folder = game_dir.empty() ? fs::path(".") : game_dir;
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();  // "games/rw/" names "games/rw"
    }
    if (folder == folder.root_path()) {
        return folder;
    }
    const fs::path parent = folder.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace tolvane
