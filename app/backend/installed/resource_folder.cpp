#include "backend/installed/resource_folder.h"

#include <stdexcept>
#include <system_error>

#include "backend/common/text.h"
#include "backend/downloader/download_shape.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

// The installed name an entry of a resource root stands for: a folder by its name, a
// file by its name without the last extension (links followed); nothing for anything else.
std::optional<std::string> installed_name_of(const std::filesystem::directory_entry& entry) {
    namespace fs = std::filesystem;
    std::error_code status_error;
    const fs::file_status status = entry.status(status_error);  // follows links
    const std::string name = platform::path_to_utf8(entry.path().filename());
    if (fs::is_directory(status)) {
        return name;
    }
    if (fs::is_regular_file(status)) {
        return without_last_extension(name);
    }
    return std::nullopt;  // broken link, device, socket
}

// True for "<name>_map.png" beside the map "<name>.tmx": part of that map, not a map of its own.
bool is_preview_beside_its_map(const RootEntry& entry, const std::set<std::string>& map_names) {
    if (!entry.is_file) {
        return false;
    }
    const auto map = previewed_map(platform::path_to_utf8(entry.path.filename()));
    return map && map_names.contains(*map);
}

}  // namespace

// The name of the map whose preview a file name is ("<name>_map.png", any case).
std::optional<std::string> previewed_map(const std::string& file_name) {
    const size_t suffix = std::string_view(MAP_PREVIEW_SUFFIX).size();
    if (file_name.size() > suffix && to_lower_ascii(file_name).ends_with(MAP_PREVIEW_SUFFIX)) {
        return file_name.substr(0, file_name.size() - suffix);
    }
    return std::nullopt;
}

// The entries of `root` that stand for an installed name, in the system's order. A
// root that does not exist, or is no folder, has none; a root that cannot be
// examined or listed throws, so that no empty set hides the failure.
std::vector<RootEntry> root_entries(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const auto listing_failed = [&root](const std::error_code& cause) {
        return std::runtime_error("无法读取资源文件夹 " + platform::path_to_utf8(root) + "：" + cause.message());
    };
    std::vector<RootEntry> found;
    std::error_code error;
    const fs::file_status root_status = fs::status(root, error);
    if (root_status.type() == fs::file_type::not_found) {
        return found;
    }
    if (error) {
        throw listing_failed(error);
    }
    if (!fs::is_directory(root_status)) {
        return found;
    }
    fs::directory_iterator entries(root, error);
    if (error) {
        throw listing_failed(error);
    }
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) {
            throw listing_failed(error);
        }
        if (std::optional<std::string> installed_name = installed_name_of(*entries)) {
            const std::string file_name = platform::path_to_utf8(entries->path().filename());
            std::error_code status_error;
            const bool file = entries->is_regular_file(status_error);
            const bool map_file = file && to_lower_ascii(last_extension(file_name)) == MAP_EXTENSION;
            found.push_back({entries->path(), std::move(*installed_name), file, map_file});
        }
    }
    if (error) {
        throw listing_failed(error);
    }
    return found;
}

// The installed names under `root`: folders by name, files by name without the last
// extension; in the maps root, a map's preview is no name of its own.
std::set<std::string> list_resource_names(const std::filesystem::path& root, bool maps) {
    const std::vector<RootEntry> entries = root_entries(root);
    std::set<std::string> map_names;
    for (const RootEntry& entry : entries) {
        if (maps && entry.is_map_file) {
            map_names.insert(entry.installed_name);
        }
    }
    std::set<std::string> names;
    for (const RootEntry& entry : entries) {
        if (!is_utf8(entry.installed_name)) {
            continue;  // a name that is not UTF-8 can match no title and cannot reach the page as text
        }
        if (maps && is_preview_beside_its_map(entry, map_names)) {
            continue;
        }
        names.insert(entry.installed_name);
    }
    return names;
}

std::vector<std::filesystem::path> entries_named(const std::filesystem::path& root, const std::string& name,
                                                 bool maps) {
    std::vector<std::filesystem::path> found;
    for (const RootEntry& entry : root_entries(root)) {
        if (maps && entry.is_file && previewed_map(platform::path_to_utf8(entry.path.filename())) == name) {
            found.insert(found.begin(), entry.path);
        } else if (entry.installed_name == name) {
            found.push_back(entry.path);
        }
    }
    return found;
}

}  // namespace tolvane
