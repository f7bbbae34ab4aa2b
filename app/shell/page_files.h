#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tolvane::shell {

// The preview file of an installed map, by the map's name; nothing when it has none.
using MapPreviews = std::function<std::optional<std::filesystem::path>(const std::string& map_name)>;

// Where the page comes from: an address, and the folder served under our own
// scheme when the page is a local file (empty for a development server), with the
// installed maps' previews served beside it (none when empty).
struct PageLocation {
    std::string address;
    std::filesystem::path served_folder;
    MapPreviews map_previews;
};

inline constexpr const char* DEV_SERVER_ADDRESS = "http://localhost:5173";

// The page's own files are confined to the served folder; every engine serves them
// by these rules.

// The scheme and host under which the page's own files are served.
inline constexpr const char* PAGE_SCHEME = "tolvane";
inline constexpr const char* PAGE_HOST = "app";

// The address of `index.html` in the served folder.
std::string page_address();

// The file that a request path (as it appears in the address, percent-encoded)
// names inside `root`, or nothing when the path does not name a regular file
// inside it: "..", encoded separators or NUL, and symbolic links leading out all
// give nothing. "/" names index.html.
std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root,
                                                       const std::string& request_path);

// What a request path (percent-encoded) under the page's own origin names: under the
// previews' route only an installed map's preview, through `page.map_previews`;
// anywhere else a file of the served folder, as resolve_page_file decides.
std::optional<std::filesystem::path> resolve_page_request(const PageLocation& page, const std::string& request_path);

// frontend/dist/index.html in `resource_folder`, served under our scheme, when it
// exists; otherwise the development server.
PageLocation resolve_page_location(const std::filesystem::path& resource_folder);

// The Content-Type for a served file, by its extension.
std::string page_mime_type(const std::filesystem::path& file);

}  // namespace tolvane::shell
