#pragma once
// The record of what the launcher installed: where each mod and map came from and
// what was placed, kept in resources.json beside the program.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "backend/common/json.h"

namespace tolvane {

inline constexpr const char* RESOURCES_FILE = "resources.json";
inline constexpr const char* ORIGIN_SITE = "site";
inline constexpr const char* ORIGIN_FILE = "file";
inline constexpr const char* ORIGIN_MANUAL = "manual";

struct ResourceRecord {
    std::string title;
    std::string downurl;
    std::string bbsurl;
    std::string img;
    // What the server said of the download.
    std::string etag;
    std::string last_modified;
    long long length = 0;  // 0 when the server gave none
    // What was placed.
    long long size = 0;
    std::string sha256;
    std::string origin = ORIGIN_SITE;
    std::string installed_at;  // UTC, ISO 8601

    bool operator==(const ResourceRecord&) const = default;
};

// Records of one kind by folder name.
using KindRecords = std::map<std::string, ResourceRecord>;
// Records by kind ("mod", "map"), then by folder name.
using AllRecords = std::map<std::string, KindRecords>;

Json record_to_json(const ResourceRecord& record);
// Members of the wrong type count as absent; a record without a usable origin is "site".
ResourceRecord record_from_json(const Json& value);

// The file's text, written as config.json is: two-space indentation, non-ASCII kept.
std::string format_records(const AllRecords& records);
// Throws std::invalid_argument for bytes that are not a JSON object (or nest too
// deep); entries that are not objects, and kinds other than "mod" and "map", are dropped.
AllRecords parse_records(const std::string& bytes);

// `time` as "YYYY-MM-DDTHH:MM:SSZ".
std::string iso_utc(std::chrono::system_clock::time_point time);

// The records, loaded at construction and saved after every change. A file that
// cannot be read is set aside as resources.json.bak and the records start empty.
// Safe to use from any thread.
class ResourceStore {
public:
    explicit ResourceStore(std::filesystem::path file);

    const std::filesystem::path& path() const { return _path; }

    std::optional<ResourceRecord> find(const std::string& kind, const std::string& name) const;
    KindRecords of_kind(const std::string& kind) const;
    // Both save at once; a failed save only logs, the change stays in memory.
    void put(const std::string& kind, const std::string& name, ResourceRecord record);
    void remove(const std::string& kind, const std::string& name);

private:
    void _load();
    void _save();

    const std::filesystem::path _path;
    mutable std::mutex _lock;  // guards _records and the file
    AllRecords _records;
};

}  // namespace tolvane
