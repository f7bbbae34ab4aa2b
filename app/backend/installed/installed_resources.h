#pragma once
// The installed mods and maps as the launcher knows them: their records, what the
// search showed of them, the last update check, and the swap that puts an update
// in place.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/json.h"
#include "backend/downloader/download_record.h"
#include "backend/installed/installed_details.h"
#include "backend/installed/resource_records.h"
#include "backend/installed/update_check.h"

namespace tolvane {

// What an install knows of the resource before it is placed.
struct InstallSource {
    std::string title;
    std::string downurl;
    std::string origin = ORIGIN_SITE;
};

class InstalledResources {
public:
    // Search results remembered for their pictures and post addresses, per kind.
    static constexpr std::size_t MAX_REMEMBERED_ITEMS = 5000;

    explicit InstalledResources(std::filesystem::path records_file);

    ResourceStore& store() { return _store; }

    // The catalogue items a search showed: a later download of one of them records
    // its post and picture.
    void remember_items(const std::string& kind, const Json& items);

    // Records what now lies in `root` under `name`. Throws when it cannot be read.
    void record_install(const std::string& kind, const std::string& name, const InstallSource& source,
                        const std::optional<DownloadRecord>& served, const std::filesystem::path& root);

    Json details(const std::string& kind, const std::vector<std::string>& names, const std::filesystem::path& root);

    // Checks every site record of the kind and keeps the verdicts for the details.
    Json check(const std::string& kind, const SiteSearch& search, const DownloadProbe& probe,
               const CheckLimits& limits);
    std::optional<UpdateVerdict> verdict(const std::string& kind, const std::string& name) const;
    void forget(const std::string& kind, const std::string& name);

private:
    struct SeenItem {
        std::string bbsurl;
        std::string img;
    };

    ResourceStore _store;
    mutable std::mutex _lock;                                               // guards the two tables below
    std::map<std::string, std::map<std::string, SeenItem>> _seen;           // kind, downurl
    std::map<std::string, std::map<std::string, UpdateVerdict>> _verdicts;  // kind, name
};

// Puts the staged entries of `stage` (the new content, already checked and placed
// there) into `root` in place of `old_entries`, whose copy goes to the system trash
// first; a file is replaced in one step, so the resource is never missing. Throws
// before touching `root` when the old content cannot be copied or the trash refuses.
void swap_into_place(const std::filesystem::path& stage, const std::filesystem::path& root,
                     const std::vector<std::filesystem::path>& old_entries);

}  // namespace tolvane
