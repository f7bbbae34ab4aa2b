/*
 * Keeps the records of installed resources in step with downloads, update checks and removals, and
 * replaces old content with new. Items seen in site lists are remembered by download address, so
 * that a later install can add its post and picture to the record. Those items and the last
 * check's verdicts live in memory under one lock, which is not held during hashing, disk measuring
 * or update checks. swap_into_place stands apart from the class and works on files alone;
 * record_install expects the new content to be in place already.
 */
#include "backend/installed/installed_resources.h"

#include <set>
#include <stdexcept>
#include <system_error>

#include "backend/installed/resource_folder.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

constexpr const char* BACKUP_SUFFIX = ".previous";

// A missing key and a value that is not a string both give an empty text, so callers need only one
// test.
std::string text_of(const Json& item, const char* key) {
    const auto found = item.find(key);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// One digest for what makes up a name: the entry's own, or, for several entries,
// one over their names and digests.
std::string digest_of_entries(const std::vector<fs::path>& entries) {
    // A lone entry keeps its plain content digest, without its name mixed in. With several entries
    // the names count, and so does the order in which they are given.
    if (entries.size() == 1) {
        return content_sha256(entries.front());
    }
    platform::Sha256 digest;
    for (const fs::path& entry : entries) {
        digest.update(platform::path_to_utf8(entry.filename()));
        digest.update(std::string_view("\0", 1));
        digest.update(content_sha256(entry));
        digest.update("\n");
    }
    return digest.hex();
}

}  // namespace

InstalledResources::InstalledResources(fs::path records_file) : _store(std::move(records_file)) {}

void InstalledResources::remember_items(const std::string& kind, const Json& items) {
    if (!items.is_array()) {
        return;
    }
    std::lock_guard lock(_lock);
    auto& seen = _seen[kind];
    for (const Json& item : items) {
        if (!item.is_object()) {
            continue;
        }
        const std::string downurl = text_of(item, "downurl");
        // Without an address the item could never be found again by record_install.
        if (downurl.empty()) {
            continue;
        }
        // Only a new address can trigger the clearing; a known one is overwritten in place and
        // does not grow the map.
        if (seen.size() >= MAX_REMEMBERED_ITEMS && !seen.contains(downurl)) {
            seen.clear();  // a long session's searches; only the latest matter
        }
        seen[downurl] = SeenItem{text_of(item, "bbsurl"), text_of(item, "img")};
    }
}

void InstalledResources::record_install(const std::string& kind, const std::string& name, const InstallSource& source,
                                        const std::optional<DownloadRecord>& served, const fs::path& root) {
    // Looked up on disk first, so a name with nothing behind it throws before any state changes.
    const std::vector<fs::path> entries = entries_named(root, name, kind == "map");
    if (entries.empty()) {
        throw std::runtime_error("安装后找不到「" + name + "」");
    }
    ResourceRecord record;
    record.title = source.title;
    record.downurl = source.downurl;
    record.origin = source.origin;
    {
        std::lock_guard lock(_lock);
        // What a recent list said about this address wins. The earlier record is used only when
        // the address was not seen and the install comes from the site, so a file from elsewhere
        // does not inherit a post.
        const auto seen = _seen[kind].find(source.downurl);
        if (seen != _seen[kind].end()) {
            record.bbsurl = seen->second.bbsurl;
            record.img = seen->second.img;
        } else if (const auto earlier = _store.find(kind, name); earlier && source.origin == ORIGIN_SITE) {
            record.bbsurl = earlier->bbsurl;  // an update keeps the post it came from
            record.img = earlier->img;
        }
        // The verdict judged the content that was just replaced, so it must not be shown for the
        // new one.
        _verdicts[kind].erase(name);
    }
    // Without a download record these fields keep their defaults.
    if (served) {
        record.etag = served->etag;
        record.last_modified = served->last_modified;
        record.length = served->total;
    }
    for (const fs::path& entry : entries) {
        record.size += size_on_disk(entry);
    }
    record.sha256 = digest_of_entries(entries);
    record.installed_at = iso_utc(std::chrono::system_clock::now());
    // Stored last: if measuring or hashing throws, the previous record stays as it was.
    _store.put(kind, name, std::move(record));
}

Json InstalledResources::details(const std::string& kind, const std::vector<std::string>& names, const fs::path& root) {
    std::map<std::string, std::string> updates;
    {
        std::lock_guard lock(_lock);
        // Copied out under the lock so that the disk walk below does not block other callers.
        for (const auto& [name, verdict] : _verdicts[kind]) {
            updates[name] = verdict.update;
        }
    }
    return installed_details(names, measure_installed(root, kind == "map"), _store.of_kind(kind), updates);
}

Json InstalledResources::check(const std::string& kind, const SiteSearch& search, const DownloadProbe& probe,
                               const CheckLimits& limits) {
    // Runs without the lock, since the search and the probe may take long.
    const auto verdicts = check_updates(_store.of_kind(kind), search, probe, limits);
    Json results = Json::object();
    std::lock_guard lock(_lock);
    auto& kept = _verdicts[kind];
    // Verdicts are replaced as a whole, so a name absent from this check loses its earlier one.
    kept.clear();
    for (const auto& [name, verdict] : verdicts) {
        kept[name] = verdict;
        results[name] = verdict_to_json(verdict);
    }
    return results;
}

std::optional<UpdateVerdict> InstalledResources::verdict(const std::string& kind, const std::string& name) const {
    std::lock_guard lock(_lock);
    // Uses find because a const method cannot use operator[], which would insert an empty map for
    // an unknown kind.
    const auto entries = _verdicts.find(kind);
    if (entries == _verdicts.end()) {
        return std::nullopt;
    }
    const auto found = entries->second.find(name);
    return found == entries->second.end() ? std::nullopt : std::optional<UpdateVerdict>(found->second);
}

void InstalledResources::forget(const std::string& kind, const std::string& name) {
    {
        std::lock_guard lock(_lock);
        _verdicts[kind].erase(name);
    }
    _store.remove(kind, name);
}

// Replaces `old_entries` under `root` with everything directly inside `stage`. The order matters:
// copy the old content, send the copies to the trash, place the new entries, then delete old
// entries that nothing replaced. Throws std::runtime_error or a filesystem error.
void swap_into_place(const fs::path& stage, const fs::path& root, const std::vector<fs::path>& old_entries) {
    std::vector<fs::path> staged;
    for (const auto& entry : fs::directory_iterator(stage)) {
        // Listed in full before anything moves, because moving entries out of a folder while
        // iterating over it gives unspecified results.
        staged.push_back(entry.path());
    }
    if (staged.empty()) {
        throw std::runtime_error("更新失败：没有可放置的新文件");
    }
    fs::path backups = stage;
    // Appends to the last element, giving a folder beside the stage: "work/new" becomes
    // "work/new.previous". It therefore never shows up among the staged entries.
    backups += BACKUP_SUFFIX;
    // Clears leftovers of an interrupted run, which would otherwise be sent to the trash along
    // with the new copies.
    fs::remove_all(backups);
    fs::create_directories(backups);
    fs::create_directories(root);

    // A copy of the old content goes to the trash before anything is placed: a trash
    // that refuses then ends the update with the old content untouched, and once the
    // copy is there the old content may be replaced without anything being lost.
    std::error_code error;
    for (const fs::path& old_entry : old_entries) {
        const fs::path copy = backups / old_entry.filename();
        // symlink_status looks at the link itself, so a link to a folder is not copied as a folder
        // tree.
        if (fs::is_directory(fs::symlink_status(old_entry, error))) {
            fs::copy(old_entry, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        } else if (!error) {
            platform::copy_file_with_times(old_entry, copy, error);
        }
        if (error) {
            fs::remove_all(backups, error);
            throw std::runtime_error("无法保留旧文件，更新已放弃：" + error.message());
        }
    }
    for (const auto& copy : fs::directory_iterator(backups)) {
        try {
            platform::move_to_trash(copy.path());
        } catch (const std::exception& refused) {
            // Only copies have been touched at this point; the old entries still stand in `root`.
            fs::remove_all(backups, error);
            throw std::runtime_error(std::string("无法把旧版本移到回收站，更新已取消：") + refused.what());
        }
    }
    for (const fs::path& old_entry : old_entries) {
        logger::channel(logger::INSTALLED_CHANNEL)->info("旧版本已移到回收站：{}", platform::path_to_utf8(old_entry));
    }

    std::set<std::string> replaced;
    for (const fs::path& source : staged) {
        const fs::path target = root / source.filename();
        // A target not there yet is no failure: its status says "not found".
        const fs::file_status target_status = fs::symlink_status(target, error);
        const fs::file_status source_status = fs::symlink_status(source, error);
        // Asking about a missing target can set `error`, and a leftover value would skip the
        // rename below and be reported as a failed placement.
        error.clear();
        if (fs::is_regular_file(target_status) && fs::is_regular_file(source_status)) {
            platform::move_file_replacing(source, target, error);  // one step: never missing
        } else {
            if (fs::exists(target_status)) {
                // The copies have already left for the trash, so this name is free in the backups
                // folder. What is moved here is deleted with that folder at the end.
                fs::rename(target, backups / target.filename(), error);  // a folder cannot be renamed over
            }
            if (!error) {
                fs::rename(source, target, error);
            }
        }
        if (error) {
            throw std::runtime_error("无法放置新文件：" + error.message());
        }
        replaced.insert(platform::path_key(target));
    }
    // What the new content did not replace by name is gone from the resource; its
    // copy is in the trash.
    for (const fs::path& old_entry : old_entries) {
        // With old entries a.tmx and a.png and only a.tmx staged, a.tmx is kept because it now
        // holds the new content, and a.png is removed. Comparing by path_key gives both sides the
        // same form.
        if (!replaced.contains(platform::path_key(old_entry))) {
            fs::remove_all(old_entry, error);
        }
    }
    fs::remove_all(backups, error);
}

}  // namespace tolvane
