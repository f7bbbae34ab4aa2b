/*
 * Turns install records into the text of one JSON file and back, and keeps them in memory behind a
 * mutex. Loading runs once, from the constructor: the file's bytes go through parse_records into
 * the store's map, and a file that fails there is moved aside. From then on readers are served
 * copies from the map, while put and remove change it and rewrite the whole file through
 * format_records before they give up the lock.
 */
#include "backend/installed/resource_records.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <system_error>

#include "backend/common/files.h"
#include "backend/config/config.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

// The sections format_records writes and parse_records reads. A record put under another kind can
// be found in memory but does not reach the file.
constexpr const char* KINDS[] = {"mod", "map"};

std::string text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Reads a size, with 0 standing for absent or unusable. The JSON parser stores 2048 as unsigned
// and -5 as signed, so both branches are needed: 2048 passes the second, -5 is raised to 0 in the
// first, and 1.5 or a quoted "12" matches neither and gives 0.
long long count_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return 0;
    }
    // Unsigned values beyond the signed range are no real size either.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        return std::max(0LL, found->get<long long>());
    }
    if (found->is_number_unsigned() && found->get<unsigned long long>() <= LLONG_MAX) {
        return static_cast<long long>(found->get<unsigned long long>());
    }
    return 0;
}

// Appends to the file name itself, where operator/ would add a path component: resources.json with
// ".bak" becomes resources.json.bak in the same folder.
std::filesystem::path sibling(const std::filesystem::path& file, const char* suffix) {
    auto result = file;
    result += suffix;
    return result;
}

}  // namespace

Json record_to_json(const ResourceRecord& record) {
    Json value = Json::object();
    value["title"] = record.title;
    value["downurl"] = record.downurl;
    value["bbsurl"] = record.bbsurl;
    value["img"] = record.img;
    value["etag"] = record.etag;
    value["last_modified"] = record.last_modified;
    value["length"] = record.length;
    value["size"] = record.size;
    value["sha256"] = record.sha256;
    value["origin"] = record.origin;
    value["installed_at"] = record.installed_at;
    return value;
}

ResourceRecord record_from_json(const Json& value) {
    ResourceRecord record;
    record.title = text_member(value, "title");
    record.downurl = text_member(value, "downurl");
    record.bbsurl = text_member(value, "bbsurl");
    record.img = text_member(value, "img");
    record.etag = text_member(value, "etag");
    record.last_modified = text_member(value, "last_modified");
    record.length = count_member(value, "length");
    record.size = count_member(value, "size");
    record.sha256 = text_member(value, "sha256");
    const std::string origin = text_member(value, "origin");
    // Any text other than "file" becomes "site", and site records are the ones check_updates looks
    // at.
    record.origin = origin == ORIGIN_FILE ? ORIGIN_FILE : ORIGIN_SITE;
    record.installed_at = text_member(value, "installed_at");
    return record;
}

std::string format_records(const AllRecords& records) {
    Json file = Json::object();
    for (const char* kind : KINDS) {
        Json entries = Json::object();
        const auto found = records.find(kind);
        if (found != records.end()) {
            for (const auto& [name, record] : found->second) {
                entries[name] = record_to_json(record);
            }
        }
        // A kind without records is still written, as an empty object.
        file[kind] = std::move(entries);
    }
    return format_settings(file);
}

AllRecords parse_records(const std::string& bytes) {
    Json file;
    try {
        file = parse_settings(bytes);
    } catch (const Json::exception& error) {
        throw std::invalid_argument(error.what());  // a number beyond a double's range, for one
    }
    if (!file.is_object()) {
        throw std::invalid_argument("顶层值不是 JSON 对象");
    }
    AllRecords records;
    for (const char* kind : KINDS) {
        const auto entries = file.find(kind);
        if (entries == file.end() || !entries->is_object()) {
            // A missing or malformed section costs only itself; the other kind is still read.
            continue;
        }
        for (const auto& [name, value] : entries->items()) {
            if (value.is_object() && !name.empty()) {
                records[kind][name] = record_from_json(value);
            }
        }
    }
    return records;
}

std::string iso_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day positive before 1970 too: one second
    // before the epoch is day -1 plus 86399 s, 1969-12-31T23:59:59Z. After it, 90061 s is day 1
    // plus 3661 s, 1970-01-02T01:01:01Z.
    const auto seconds_since = floor<seconds>(time);
    const auto day = floor<days>(seconds_since);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds_since - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

ResourceStore::ResourceStore(std::filesystem::path file) : _path(std::move(file)) {
    _load();
}

void ResourceStore::_load() {
    std::lock_guard lock(_lock);
    std::error_code missing;
    if (!std::filesystem::exists(_path, missing)) {
        // No file is the normal first start: the records stay empty and nothing is logged.
        return;
    }
    try {
        _records = parse_records(read_whole_file(_path));
    } catch (const std::exception& error) {
        logger::channel(logger::INSTALLED_CHANNEL)->warn("安装记录文件无法读取（{}），已备份并重新开始", error.what());
        _records.clear();
        const auto backup = sibling(_path, ".bak");
        std::error_code ignored;
        // The newest damaged file is set aside: the records it held are gone either way,
        // and a stale backup must not keep the damaged file in place for ever.
        std::filesystem::remove(backup, ignored);
        std::filesystem::rename(_path, backup, ignored);
    }
}

// Expects the caller to hold _lock, and must not take it again, since std::mutex is not recursive.
// Exceptions end here, so a full disk does not make put or remove throw; the next successful save
// writes the whole map and so catches up on what was missed.
void ResourceStore::_save() {
    try {
        if (_path.has_parent_path()) {
            std::filesystem::create_directories(_path.parent_path());
        }
        platform::replace_file_durably(_path, sibling(_path, ".tmp"), format_records(_records));
    } catch (const std::exception& error) {
        logger::channel(logger::INSTALLED_CHANNEL)->warn("保存安装记录失败：{}", error.what());
    }
}

// Hands out a copy, so the caller keeps no reference into the map once the lock is released.
std::optional<ResourceRecord> ResourceStore::find(const std::string& kind, const std::string& name) const {
    std::lock_guard lock(_lock);
    const auto entries = _records.find(kind);
    if (entries == _records.end()) {
        return std::nullopt;
    }
    const auto found = entries->second.find(name);
    return found == entries->second.end() ? std::nullopt : std::optional<ResourceRecord>(found->second);
}

KindRecords ResourceStore::of_kind(const std::string& kind) const {
    std::lock_guard lock(_lock);
    const auto entries = _records.find(kind);
    return entries == _records.end() ? KindRecords{} : entries->second;
}

// Replaces a record of the same name whole, without merging fields. Saving under the lock keeps
// the file's versions in the order of the changes, at the price that readers wait for the disk.
void ResourceStore::put(const std::string& kind, const std::string& name, ResourceRecord record) {
    std::lock_guard lock(_lock);
    _records[kind][name] = std::move(record);
    _save();
}

void ResourceStore::remove(const std::string& kind, const std::string& name) {
    std::lock_guard lock(_lock);
    const auto entries = _records.find(kind);
    // Removing a name that has no record leaves the file unwritten.
    if (entries != _records.end() && entries->second.erase(name) > 0) {
        _save();
    }
}

}  // namespace tolvane
