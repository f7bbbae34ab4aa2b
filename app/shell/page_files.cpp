/*
 * Decides where the page is loaded from and maps its requests to files on disk. A request path is
 * split and decoded segment by segment, joined to the served folder, resolved through symbolic
 * links and accepted only if the result is a regular file inside that folder. Map preview requests
 * branch off before this and go to a callback. Refusals and missing files both come back as
 * nothing, so a caller cannot tell them apart.
 */
#include "shell/page_files.h"

#include <map>
#include <vector>

#include "backend/common/text.h"
#include "backend/installed/map_previews.h"
#include "platform/platform.h"

namespace tolvane::shell {
namespace {

// Web formats first: the system's table may lack some or name them differently.
const std::map<std::string, std::string> WEB_MIME_TYPES = {
    {".html", "text/html"},       {".htm", "text/html"},     {".js", "text/javascript"},
    {".mjs", "text/javascript"},  {".css", "text/css"},      {".json", "application/json"},
    {".map", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
    {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},   {".gif", "image/gif"},
    {".webp", "image/webp"},      {".avif", "image/avif"},   {".ico", "image/x-icon"},
    {".bmp", "image/bmp"},        {".woff", "font/woff"},    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},         {".otf", "font/otf"},      {".wasm", "application/wasm"},
    {".txt", "text/plain"},       {".mp3", "audio/mpeg"},    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},        {".mp4", "video/mp4"},     {".webm", "video/webm"},
};
constexpr const char* FALLBACK_MIME_TYPE = "application/octet-stream";
constexpr const char* INDEX_FILE = "index.html";

// Percent-decodes one segment; nothing for a broken escape, an encoded NUL, or an
// encoded "/" or "\\", which may not hide inside a segment.
std::optional<std::string> decoded_segment(const std::string& raw) {
    auto decoded = percent_decoded(raw);
    // The explicit length of 3 keeps the NUL in the search set; without it the view would end
    // before that character.
    if (decoded && decoded->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        return std::nullopt;
    }
    return decoded;
}

// Splits the path into decoded segments; nothing when a segment cannot be
// trusted to stay one plain name.
std::optional<std::vector<std::string>> decoded_segments(const std::string& request_path) {
    std::vector<std::string> segments;
    size_t start = 0;
    // For "/assets/app.js" the pieces are "", "assets" and "app.js"; start then becomes 15, past
    // the size of 14, and the loop ends. Empty pieces are skipped, so doubled or trailing slashes
    // make no difference.
    while (start <= request_path.size()) {
        size_t end = request_path.find('/', start);
        if (end == std::string::npos) {
            end = request_path.size();
        }
        const std::string raw = request_path.substr(start, end - start);
        start = end + 1;
        if (raw.empty()) {
            continue;
        }
        const auto decoded = decoded_segment(raw);
        if (!decoded) {
            return std::nullopt;
        }
        const std::string& segment = *decoded;
        if (segment == ".") {
            continue;
        }
        // Checked after decoding, so "%2e%2e" is refused just like "..".
        if (segment == ".." || segment.find('\\') != std::string::npos) {
            return std::nullopt;
        }
        segments.push_back(segment);
    }
    return segments;
}

// Compares whole path components, not characters: with root /srv/dist, /srv/dist/a.js is inside,
// while /srv/dist-old/a.js fails at "dist-old". Both paths must already be canonical.
bool lies_inside(const std::filesystem::path& candidate, const std::filesystem::path& root) {
    auto inner = candidate.begin();
    for (auto outer = root.begin(); outer != root.end(); ++outer, ++inner) {
        if (inner == candidate.end() || *inner != *outer) {
            return false;
        }
    }
    return true;
}

}  // namespace

PageLocation resolve_page_location(const std::filesystem::path& resource_folder) {
    const auto dist = resource_folder / "frontend" / "dist";
    // The error_code overload makes an unreadable folder count as no built page instead of
    // throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(dist / INDEX_FILE, error)) {
        return {page_address(), dist, {}};
    }
    return {DEV_SERVER_ADDRESS, {}, {}};
}

std::string page_address() {
    return std::string(PAGE_SCHEME) + "://" + PAGE_HOST + "/" + INDEX_FILE;
}

std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root,
                                                       const std::string& request_path) {
    const auto segments = decoded_segments(request_path);
    if (!segments) {
        return std::nullopt;
    }
    std::error_code error;
    // The root is resolved too: if it were reached through a link, the resolved file would not
    // start with its components and would be refused.
    const auto real_root = std::filesystem::canonical(root, error);
    if (error) {
        return std::nullopt;
    }
    std::filesystem::path relative;
    for (const auto& segment : *segments) {
        // Segments are UTF-8; a plain std::string would be read in the ANSI code page on Windows.
        relative /= std::filesystem::path(std::u8string(segment.begin(), segment.end()));
    }
    // A path with no segments left, such as "/" or "/./", asks for the index file.
    if (relative.empty()) {
        relative = INDEX_FILE;
    }
    // Joining an absolute path, or one with another root name such as a drive, would replace
    // real_root instead of extending it.
    if (relative.is_absolute() || relative.has_root_name()) {
        return std::nullopt;
    }
    // Symbolic links are followed, then the real place must still be inside.
    const auto real_file = std::filesystem::canonical(real_root / relative, error);
    // canonical fails for a path that does not exist, so a missing file ends here too; a folder
    // inside the root is turned away by the last test.
    if (error || !lies_inside(real_file, real_root) || !std::filesystem::is_regular_file(real_file, error)) {
        return std::nullopt;
    }
    return real_file;
}

std::optional<std::filesystem::path> resolve_page_request(const PageLocation& page, const std::string& request_path) {
    // The prefix is tested on the path as sent, before any decoding, and a request that matches it
    // is never looked up in the served folder.
    if (!request_path.starts_with(MAP_PREVIEW_ROUTE)) {
        return resolve_page_file(page.served_folder, request_path);
    }
    const auto map = map_preview_request(request_path);
    if (!map || !page.map_previews) {
        return std::nullopt;
    }
    try {
        return page.map_previews(*map);
    } catch (const std::exception&) {
        return std::nullopt;  // the engine's request callback must not throw
    }
}

// The extension keeps its dot and is lowercased to match the table: "Logo.PNG" gives ".png" and so
// image/png. The system is asked only about extensions the table lacks.
std::string page_mime_type(const std::filesystem::path& file) {
    const std::u8string raw_extension = file.extension().u8string();
    const std::string extension = to_lower_ascii(std::string(raw_extension.begin(), raw_extension.end()));
    if (const auto known = WEB_MIME_TYPES.find(extension); known != WEB_MIME_TYPES.end()) {
        return known->second;
    }
    const std::string from_system = platform::mime_type_for_extension(extension);
    return from_system.empty() ? FALLBACK_MIME_TYPE : from_system;
}

}  // namespace tolvane::shell
