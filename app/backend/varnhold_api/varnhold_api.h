#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "backend/common/json.h"

namespace tolvane {

// Placeholder root of the resource site; config.json's "resource_site_url" names
// the real one (or a mirror).
inline constexpr const char* DEFAULT_SITE_ROOT = "https://varnhold.example";
inline constexpr const char* API_PATH = "/api/search_bbs.php";
inline constexpr const char* BBS_ID_MOD = "4";
inline constexpr const char* BBS_ID_MAP = "5";
inline constexpr int DEFAULT_TIMEOUT = 15;

// A search failure, with the Chinese message the user sees.
class VarnholdAPIError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Client of the resource site's search API. One instance is shared by all threads.
class VarnholdAPI {
public:
    explicit VarnholdAPI(double timeout_seconds = DEFAULT_TIMEOUT,
                         std::string site_root = DEFAULT_SITE_ROOT);
    ~VarnholdAPI();
    VarnholdAPI(const VarnholdAPI&) = delete;
    VarnholdAPI& operator=(const VarnholdAPI&) = delete;

    // The result items of one page of a board, as the site sent them.
    // `keyword` null counts as empty. Throws VarnholdAPIError.
    Json search(const std::string& bbs_id, const Json& keyword, long long page);
    Json search_mods(const Json& keyword, long long page) { return search(BBS_ID_MOD, keyword, page); }
    Json search_maps(const Json& keyword, long long page) { return search(BBS_ID_MAP, keyword, page); }

private:
    struct Session;
    double _timeout;
    std::string _site_root;
    std::unique_ptr<Session> _session;
};

}  // namespace tolvane
