/*
 * Measures and hashes installed mods and maps, and builds the records the installed view shows.
 * measure_installed walks the root once and gathers size, newest change and preview flag under
 * each installed name; installed_details then joins that result with stored records and update
 * verdicts without touching the disk. Measuring tolerates entries it cannot read, while hashing
 * throws, because a digest of partial content would be wrong.
 */
#include "backend/installed/installed_details.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "backend/common/text.h"
#include "backend/installed/map_previews.h"
#include "backend/installed/resource_folder.h"
#include "common/c_handle.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

constexpr std::size_t READ_PIECE = 256 * 1024;

// File times use their own clock, whose epoch may differ from the system clock's, so they are
// converted before being formatted.
std::string file_time_text(fs::file_time_type time) {
    return iso_utc(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time)));
}

void hash_file_into(const fs::path& file, platform::Sha256& digest) {
    std::FILE* raw = platform::open_c_file(file, "rb");
    if (!raw) {
        throw std::runtime_error("无法读取 " + platform::path_to_utf8(file));
    }
    const CHandle<std::FILE, std::fclose> handle(raw);
    std::string piece(READ_PIECE, '\0');
    for (;;) {
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), raw);
        digest.update(std::string_view(piece.data(), got));
        // A short piece means the end or an error, and only ferror tells which. A file of 600 KiB
        // is read as 256, 256 and 88 KiB; one of exactly 256 KiB needs a second read that returns
        // 0.
        if (got < piece.size()) {
            if (std::ferror(raw)) {
                throw std::runtime_error("无法读取 " + platform::path_to_utf8(file));
            }
            return;
        }
    }
}

std::string file_sha256(const fs::path& file) {
    platform::Sha256 digest;
    hash_file_into(file, digest);
    return digest.hex();
}

// Newest of two ISO 8601 texts of the same layout.
void keep_newest(std::string& current, const std::string& candidate) {
    // ISO 8601 texts in UTC with one layout sort as text in time order, and an empty text sorts
    // before any of them.
    if (candidate > current) {
        current = candidate;
    }
}

}  // namespace

// A link given as `path` itself is followed by fs::status; links met inside a folder are skipped
// below.
long long size_on_disk(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        return 0;
    }
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(path, error);
        return error ? 0 : static_cast<long long>(size);
    }
    if (!fs::is_directory(status)) {
        return 0;
    }
    long long total = 0;
    fs::recursive_directory_iterator entries(path, fs::directory_options::skip_permission_denied, error);
    // An error while advancing ends the walk, and the sum so far is returned.
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        // Kept apart from `error` so that one file that cannot be measured adds 0 and does not end
        // the walk.
        std::error_code ignored;
        if (entries->is_regular_file(ignored) && !entries->is_symlink(ignored)) {
            const auto size = entries->file_size(ignored);
            total += ignored ? 0 : static_cast<long long>(size);
        }
    }
    return total;
}

std::string content_sha256(const fs::path& path) {
    if (!fs::is_directory(path)) {
        return file_sha256(path);
    }
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            std::string relative = platform::path_to_utf8(fs::relative(entry.path(), path));
            // One separator on every system, so the same folder gives the same digest everywhere.
            std::replace(relative.begin(), relative.end(), '\\', '/');
            files.emplace_back(std::move(relative), entry.path());
        }
    }
    // Directory iteration has no fixed order, so without sorting the same content could give
    // different digests.
    std::sort(files.begin(), files.end());
    platform::Sha256 digest;
    for (const auto& [relative, file] : files) {
        digest.update(relative);
        // A zero byte cannot occur in a file name, so it marks clearly where the path ends and the
        // digest begins. Each file adds path, zero byte, hex digest and newline; renaming a file
        // therefore changes the result too.
        digest.update(std::string_view("\0", 1));
        digest.update(file_sha256(file));
        digest.update("\n");
    }
    return digest.hex();
}

std::map<std::string, MeasuredEntry> measure_installed(const fs::path& root, bool maps) {
    std::map<std::string, MeasuredEntry> measured;
    std::vector<RootEntry> entries;
    try {
        entries = root_entries(root);
    } catch (const std::runtime_error&) {
        return measured;  // nothing to measure; the installed set reports the failure
    }
    const std::set<std::string> names = list_resource_names(root, maps);
    for (const RootEntry& root_entry : entries) {
        std::string name = root_entry.installed_name;
        if (maps && root_entry.is_file) {
            // A map's preview counts with its map.
            const auto map = previewed_map(platform::path_to_utf8(root_entry.path.filename()));
            // The preview is folded into its map only when that map is installed and the preview's
            // own name is not itself a listed resource. Otherwise it keeps its own entry.
            if (map && names.contains(*map) && !names.contains(name)) {
                name = *map;
                measured[name].has_preview = true;
            }
        }
        MeasuredEntry& entry = measured[name];
        // Added, not assigned, because several root entries can share a name: a map of 1000 bytes
        // with a preview of 200 gives 1200, whichever comes first.
        entry.size += size_on_disk(root_entry.path);
        std::error_code time_error;
        const auto modified = fs::last_write_time(root_entry.path, time_error);
        if (!time_error) {
            keep_newest(entry.modified_at, file_time_text(modified));
        }
    }
    return measured;
}

Json installed_details(const std::vector<std::string>& names, const std::map<std::string, MeasuredEntry>& measured,
                       const KindRecords& records, const std::map<std::string, std::string>& updates) {
    Json details = Json::array();
    for (const std::string& name : names) {
        Json detail = Json::object();
        detail["name"] = name;
        const auto record = records.find(name);
        const auto on_disk = measured.find(name);
        // Something on disk without a record was not installed through here, so it counts as
        // manual.
        detail["origin"] = record == records.end() ? ORIGIN_MANUAL : record->second.origin;
        if (record != records.end()) {
            for (const auto& [key, value] : {std::pair{"title", &record->second.title},
                                             {"img", &record->second.img},
                                             {"bbsurl", &record->second.bbsurl}}) {
                // Empty fields are left out entirely; the test for "img" below relies on that to
                // fall back to the preview.
                if (!value->empty()) {
                    detail[key] = *value;
                }
            }
        }
        if (!detail.contains("img") && on_disk != measured.end() && on_disk->second.has_preview) {
            detail["img"] = map_preview_path(name);
        }
        detail["size"] = on_disk == measured.end() ? 0 : on_disk->second.size;
        std::string installed_at = record == records.end() ? std::string() : record->second.installed_at;
        // Without a recorded install time the newest change on disk stands in; with neither, the
        // field is null.
        if (installed_at.empty() && on_disk != measured.end()) {
            installed_at = on_disk->second.modified_at;
        }
        detail["installed_at"] = installed_at.empty() ? Json(nullptr) : Json(installed_at);
        if (const auto update = updates.find(name); update != updates.end()) {
            detail["update"] = update->second;
        }
        details.push_back(std::move(detail));
    }
    return details;
}

}  // namespace tolvane
