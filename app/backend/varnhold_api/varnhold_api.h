#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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
// Larger answers are refused rather than held in memory; real result pages are a few KiB.
inline constexpr size_t MAX_BODY_BYTES = 16 * 1024 * 1024;
// A kept-alive connection to the site unused this long is closed, so that a launcher
// left alone beside the game holds no socket and no thread for its last search.
inline constexpr std::chrono::milliseconds IDLE_CONNECTION_LIFETIME{30'000};

// A search failure, with the Chinese message the user sees.
class VarnholdAPIError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Client of the resource site's search API. One instance is shared by all threads:
// cookies, DNS and TLS sessions are shared between concurrent searches, and idle
// connections are kept for the next search until `idle_connection_lifetime` passes.
class VarnholdAPI {
public:
    explicit VarnholdAPI(double timeout_seconds = DEFAULT_TIMEOUT, std::string site_root = DEFAULT_SITE_ROOT,
                         std::chrono::milliseconds idle_connection_lifetime = IDLE_CONNECTION_LIFETIME);
    ~VarnholdAPI();
    VarnholdAPI(const VarnholdAPI&) = delete;
    VarnholdAPI& operator=(const VarnholdAPI&) = delete;

    // The result items of one page of a board, as the site sent them.
    // `keyword` null counts as empty. Throws VarnholdAPIError.
    Json search(const std::string& bbs_id, const Json& keyword, long long page);
    Json search_mods(const Json& keyword, long long page) { return search(BBS_ID_MOD, keyword, page); }
    Json search_maps(const Json& keyword, long long page) { return search(BBS_ID_MAP, keyword, page); }

    const std::string& api_url() const { return _api_url; }

    // Ends the searches in flight at their next progress callback and refuses new
    // ones; the launcher is going away. Callable from any thread.
    void stop() { _stopped.store(true); }

private:
    struct Session;
    struct BorrowedHandle;
    // The answer body; throws VarnholdAPIError for a transport failure.
    std::string _post(const std::string& bbs_id, const std::string& keyword, long long page);
    // The same; throws curl::Error for a failing libcurl call.
    std::string _exchange(const std::string& bbs_id, const std::string& keyword, long long page);
    // Opened on the first search, not at start-up: setting up libcurl and its TLS
    // library costs the launcher's start and memory even when nobody searches.
    // Throws curl::Error; a failed opening is tried again by the next search.
    Session& _open_session();

    double _timeout;
    std::chrono::milliseconds _idle_connection_lifetime;
    std::string _site_root;
    std::string _api_url;
    std::mutex _session_mutex;          // guards the opening of `_session`
    std::unique_ptr<Session> _session;  // never replaced once open; safe to use from any thread
    std::atomic<bool> _stopped{false};  // set once by stop(), read by every search
};

}  // namespace tolvane
