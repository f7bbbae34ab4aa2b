#pragma once
// Whether the site holds a newer file of an installed mod or map.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "backend/common/json.h"
#include "backend/downloader/http_transfer.h"
#include "backend/installed/resource_records.h"

namespace tolvane {

inline constexpr const char* UPDATE_AVAILABLE = "available";
inline constexpr const char* UPDATE_CURRENT = "current";
inline constexpr const char* UPDATE_UNKNOWN = "unknown";

using Deadline = std::chrono::steady_clock::time_point;

// What a download address says of its file, without sending the file.
struct ProbeAnswer {
    bool ok = false;
    std::string etag;
    std::string last_modified;
    std::optional<long long> length;
    std::string error;  // the user's text when not ok
};

struct UpdateVerdict {
    std::string update = UPDATE_UNKNOWN;
    std::optional<std::string> error;
    std::string downurl;  // the address a newer file comes from
};

struct CheckLimits {
    TransferLimits transfer{};  // the download engine's own
    std::size_t parallel = 4;
    // The whole check ends within this; what has not been looked at by then is unknown.
    std::chrono::milliseconds budget{50'000};
    // No resource starts being looked at with less time left than a search may take.
    std::chrono::milliseconds search_reserve{16'000};
};

// Asks `url` with HEAD, and with "GET Range: bytes=0-0" where HEAD is refused, using
// the engine's client options; never past `deadline`. A web page, an HTTP error or
// a time-out is not ok.
ProbeAnswer probe_download(const std::string& url, const TransferLimits& limits, Deadline deadline);

// The download address of the item of `items` whose post address is `bbsurl`.
std::optional<std::string> site_download_address(const Json& items, const std::string& bbsurl);

// (a) the post now offers another address, or (b) the address answers with another
// ETag, Last-Modified or length. A failed probe is unknown, never available.
UpdateVerdict judge_update(const ResourceRecord& record, const std::optional<std::string>& site_downurl,
                           const ProbeAnswer& probe);

// The site's items for a title; throws when the search fails.
using SiteSearch = std::function<Json(const std::string& title)>;
using DownloadProbe = std::function<ProbeAnswer(const std::string& url, Deadline deadline)>;

// Looks at every record of origin "site", at most `limits.parallel` at once, and
// returns within `limits.budget`.
std::map<std::string, UpdateVerdict> check_updates(const KindRecords& records, const SiteSearch& search,
                                                   const DownloadProbe& probe, const CheckLimits& limits);

// {"update": ..., "error": text or null}
Json verdict_to_json(const UpdateVerdict& verdict);

}  // namespace tolvane
