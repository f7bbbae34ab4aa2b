#pragma once
// Installed maps' previews as the page sees them: an address path under the page's
// own origin that names only the map, and the one file such a path may ever reach.
// The page never gets a way into the rest of the game folder.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

// Where the previews live under the page's own origin.
inline constexpr const char* MAP_PREVIEW_ROUTE = "/installed/map/";

// The address path of the preview of the installed map `map_name`, relative to the
// page's origin: the route followed by the name, percent-encoded.
std::string map_preview_path(const std::string& map_name);

// The map name that a request path (as it appears in the address, still
// percent-encoded, without query) asks the preview of. Nothing for a path outside
// the route, one with more than the name, or a name that is no plain file name
// (empty, "." or "..", separators, NUL, colons, text that is not UTF-8).
std::optional<std::string> map_preview_request(const std::string& request_path);

// The preview "<name>_map.png" of the installed map "<name>.tmx" in the maps root
// `maps_root` (either name in any case), as its real path; nothing when the map or
// its preview is missing, when the name is no plain file name, or when the preview
// really lies anywhere but directly in the root under a preview's name.
std::optional<std::filesystem::path> map_preview_file(const std::filesystem::path& maps_root, const std::string& name);

}  // namespace tolvane
