#include "backend/installed/map_previews.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "backend/common/text.h"
#include "backend/downloader/download_shape.h"
#include "backend/installed/resource_folder.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

// A name that stands for one entry of a resource root, and never for a path.
bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && is_utf8(name) &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

bool is_regular(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// The map's file and its preview as they are named in `root`; empty paths for what is missing.
std::pair<fs::path, fs::path> map_and_preview(const fs::path& root, const std::string& name) {
    // The names the launcher itself writes, looked up without listing the folder.
    fs::path map = root / platform::path_from_utf8(name + MAP_EXTENSION);
    fs::path preview = root / platform::path_from_utf8(name + MAP_PREVIEW_SUFFIX);
    if (is_regular(map) && is_regular(preview)) {
        return {map, preview};
    }
    map.clear();
    preview.clear();
    for (const RootEntry& entry : root_entries(root)) {
        if (entry.is_map_file && entry.installed_name == name) {
            map = entry.path;
        } else if (entry.is_file && previewed_map(platform::path_to_utf8(entry.path.filename())) == name) {
            preview = entry.path;
        }
    }
    return {map, preview};
}

}  // namespace

std::string map_preview_path(const std::string& map_name) {
    return MAP_PREVIEW_ROUTE + percent_encoded(map_name);
}

std::optional<std::string> map_preview_request(const std::string& request_path) {
    const std::string_view route(MAP_PREVIEW_ROUTE);
    if (!request_path.starts_with(route)) {
        return std::nullopt;
    }
    const std::string_view encoded = std::string_view(request_path).substr(route.size());
    if (encoded.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::string> name = percent_decoded(encoded);
    if (!name || !is_plain_file_name(*name)) {
        return std::nullopt;
    }
    return name;
}

std::optional<fs::path> map_preview_file(const fs::path& maps_root, const std::string& name) {
    if (!is_plain_file_name(name)) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path real_root = fs::canonical(maps_root, error);
    if (error) {
        return std::nullopt;
    }
    std::pair<fs::path, fs::path> found;
    try {
        found = map_and_preview(real_root, name);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // a root that cannot be listed shows no previews
    }
    const auto& [map, preview] = found;
    if (map.empty() || preview.empty()) {
        return std::nullopt;
    }
    // A link is followed only to another preview beside the maps.
    const fs::path real_preview = fs::canonical(preview, error);
    if (error || real_preview.parent_path() != real_root || !is_regular(real_preview) ||
        !previewed_map(platform::path_to_utf8(real_preview.filename()))) {
        return std::nullopt;
    }
    return real_preview;
}

}  // namespace tolvane
