#pragma once
// What the installed view shows of each mod or map: its record joined with what
// lies on disk.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backend/common/json.h"
#include "backend/installed/resource_records.h"

namespace tolvane {

// What the entries of one installed name hold on disk.
struct MeasuredEntry {
    long long size = 0;        // bytes; a folder's files summed
    std::string modified_at;   // the newest modification time, ISO 8601 UTC; empty when unknown
    bool has_preview = false;  // a map with its preview beside it
};

// Bytes on disk: a file's size, or the sum of a folder's files (links inside a
// folder are not followed). 0 for what cannot be measured.
long long size_on_disk(const std::filesystem::path& path);

// SHA-256 of a file, or of a folder: its files' relative paths and digests in name
// order. Throws std::runtime_error when a file cannot be read.
std::string content_sha256(const std::filesystem::path& path);

// Size and newest change of what stands for each installed name under `root`; in
// the maps root a map's preview counts with its map. A missing root gives none.
std::map<std::string, MeasuredEntry> measure_installed(const std::filesystem::path& root, bool maps);

// One detail record per name, in the order given. `updates` holds the last check's
// verdict by name. A map without a recorded picture shows its preview, served under
// the page's own origin.
Json installed_details(const std::vector<std::string>& names, const std::map<std::string, MeasuredEntry>& measured,
                       const KindRecords& records, const std::map<std::string, std::string>& updates);

}  // namespace tolvane
