#include "backend/varnhold_api/varnhold_api.h"

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backend/common/curl.h"
#include "backend/common/text.h"
#include "backend/logger/logger.h"
#include "backend/varnhold_api/search_answer.h"

namespace tolvane {
namespace {

constexpr const char* ACCEPT = "application/json, text/javascript, */*; q=0.01";
constexpr long MAX_REDIRECTS = 30;
constexpr const char* STOPPED_ERROR = "启动器正在退出";

using Clock = std::chrono::steady_clock;

// What one request collects while libcurl runs it; touched only by the calling thread.
struct Transfer {
    std::string body;
    bool too_large = false;
    bool stalled = false;
    Clock::time_point last_activity = Clock::now();
    Clock::duration stall_limit{};
    const std::atomic<bool>* stopped = nullptr;
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer.body.size() + bytes > MAX_BODY_BYTES) {
        transfer.too_large = true;
        return 0;  // stops the transfer before the body outgrows the limit
    }
    transfer.body.append(data, bytes);
    transfer.last_activity = Clock::now();
    return bytes;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * count;
}

// Fails the transfer once no byte has moved for the time-out: the limit is on each
// wait for data, not on the whole exchange.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stopped && transfer.stopped->load()) {
        return 1;
    }
    const auto now = Clock::now();
    if (downloaded != transfer.downloaded || uploaded != transfer.uploaded) {
        transfer.downloaded = downloaded;
        transfer.uploaded = uploaded;
        transfer.last_activity = now;
    }
    if (now - transfer.last_activity > transfer.stall_limit) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
}

std::string seconds_text(double seconds) {
    return seconds == std::floor(seconds) ? fmt::format("{}", static_cast<long long>(seconds))
                                          : fmt::format("{}", seconds);
}

[[noreturn]] void fail_transport(const std::string& reason) {
    logger::channel(logger::SEARCH_CHANNEL)->warn("varnhold 网络请求失败：{}", reason);
    throw VarnholdAPIError("网络请求失败：" + reason);
}

}  // namespace

// The one HTTP client of all searches. `share` holds the cookies, DNS cache and TLS
// sessions; libcurl takes `locks[kind]` around each use of a kind. Connections stay
// with the easy handle that opened them: a search takes an idle handle, and with it
// a kept-alive connection, and gives it back when done. Once no search has run for
// the idle lifetime, a short-lived thread closes the idle handles and ends.
struct VarnholdAPI::Session {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // must outlive `share`
    curl::HeaderList headers;
    curl::Share share;

    static void lock(CURL*, curl_lock_data kind, curl_lock_access, void* user) {
        static_cast<Session*>(user)->locks[kind].lock();
    }
    static void unlock(CURL*, curl_lock_data kind, void* user) { static_cast<Session*>(user)->locks[kind].unlock(); }

    Session(const std::string& site_root, std::chrono::milliseconds idle_lifetime) : _idle_lifetime(idle_lifetime) {
        headers.append(std::string("User-Agent: ") + curl::BROWSER_USER_AGENT);
        headers.append("Referer: " + site_root + "/");
        headers.append("Origin: " + site_root);
        headers.append(std::string("Accept: ") + ACCEPT);
        headers.append("X-Requested-With: XMLHttpRequest");
        headers.append("Expect:");  // no 100-continue round trip for long keywords

        // Without the lock functions concurrent searches would corrupt the shared data.
        if (curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
            curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Session::lock) != CURLSHE_OK ||
            curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Session::unlock) != CURLSHE_OK) {
            throw curl::Error("libcurl 共享句柄无法设置锁");
        }
        for (curl_lock_data kind : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
            const CURLSHcode code = curl_share_setopt(share.get(), CURLSHOPT_SHARE, kind);
            if (code != CURLSHE_OK) {
                // Searches still work, only without sharing this kind of data.
                logger::channel(logger::SEARCH_CHANNEL)
                    ->warn("varnhold 会话无法共享数据（{}）：{}", static_cast<int>(kind), curl_share_strerror(code));
            }
        }
    }

    ~Session() {
        {
            const std::lock_guard guard(_pool_mutex);
            _ending = true;
        }
        _pool_changed.notify_all();
        if (_closer.joinable()) {
            _closer.join();
        }
    }

    // An idle handle with its connection, else a new one. Throws curl::Error.
    std::unique_ptr<curl::Easy> take_handle() {
        {
            const std::lock_guard guard(_pool_mutex);
            ++_in_flight;
            if (!_idle.empty()) {
                auto handle = std::move(_idle.back());
                _idle.pop_back();
                return handle;
            }
        }
        try {
            auto handle = std::make_unique<curl::Easy>();
            handle->set(CURLOPT_SHARE, share.get());
            handle->set(CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
            return handle;
        } catch (...) {
            give_back(nullptr);
            throw;
        }
    }

    // Keeps `handle` (null: one that could not be made) for the next search.
    void give_back(std::unique_ptr<curl::Easy> handle) {
        {
            const std::lock_guard guard(_pool_mutex);
            --_in_flight;
            if (handle && _idle.size() < MAX_IDLE_HANDLES) {
                _idle.push_back(std::move(handle));
            }
            _idle_since = Clock::now();
            if (!_idle.empty() && !_closer_running && !_ending) {
                if (_closer.joinable()) {
                    _closer.join();  // it has ended or is about to: it cleared the flag last
                }
                _closer_running = true;
                _closer = std::thread(&Session::close_when_idle, this);
            }
        }
        _pool_changed.notify_all();
        // A handle beyond the limit closes its connection here, outside the lock.
    }

private:
    static constexpr size_t MAX_IDLE_HANDLES = 4;

    void close_when_idle() {
        std::vector<std::unique_ptr<curl::Easy>> closing;
        std::unique_lock lock(_pool_mutex);
        while (!_ending && !_idle.empty()) {
            if (_in_flight > 0) {
                _pool_changed.wait(lock);
            } else if (Clock::now() >= _idle_since + _idle_lifetime) {
                closing.swap(_idle);
                break;
            } else {
                _pool_changed.wait_until(lock, _idle_since + _idle_lifetime);
            }
        }
        _closer_running = false;
        lock.unlock();
        if (!closing.empty()) {
            closing.clear();
            logger::channel(logger::SEARCH_CHANNEL)->debug("搜索连接空闲，已关闭");
        }
    }

    const std::chrono::milliseconds _idle_lifetime;
    std::mutex _pool_mutex;  // guards everything below
    std::condition_variable _pool_changed;
    std::vector<std::unique_ptr<curl::Easy>> _idle;
    int _in_flight = 0;
    Clock::time_point _idle_since = Clock::now();
    bool _closer_running = false;
    bool _ending = false;
    std::thread _closer;
};

// A search's handle from the session, given back however the search ends.
struct VarnholdAPI::BorrowedHandle {
    explicit BorrowedHandle(Session& from) : session(from), handle(from.take_handle()) {}
    ~BorrowedHandle() { session.give_back(std::move(handle)); }
    BorrowedHandle(const BorrowedHandle&) = delete;
    BorrowedHandle& operator=(const BorrowedHandle&) = delete;

    Session& session;
    std::unique_ptr<curl::Easy> handle;
};

namespace {

std::string without_trailing_slashes(std::string root) {
    while (root.ends_with('/')) {
        root.pop_back();
    }
    return root;
}

}  // namespace

VarnholdAPI::VarnholdAPI(double timeout_seconds, std::string site_root,
                         std::chrono::milliseconds idle_connection_lifetime)
    : _timeout(timeout_seconds),
      _idle_connection_lifetime(idle_connection_lifetime),
      _site_root(without_trailing_slashes(std::move(site_root))),
      _api_url(_site_root + API_PATH) {}

VarnholdAPI::~VarnholdAPI() = default;

VarnholdAPI::Session& VarnholdAPI::_open_session() {
    const std::lock_guard lock(_session_mutex);
    if (!_session) {
        _session = std::make_unique<Session>(_site_root, _idle_connection_lifetime);
    }
    return *_session;
}

Json VarnholdAPI::search(const std::string& bbs_id, const Json& keyword, long long page) {
    const std::string effective = effective_keyword(keyword);
    logger::channel(logger::SEARCH_CHANNEL)
        ->debug("搜索 bbs_id={} keyword={} page={}", bbs_id, quoted_form(effective), page);
    return items_from_body(_post(bbs_id, effective, page));
}

std::string VarnholdAPI::_post(const std::string& bbs_id, const std::string& keyword, long long page) {
    try {
        return _exchange(bbs_id, keyword, page);
    } catch (const curl::Error& error) {
        fail_transport(error.what());
    }
}

std::string VarnholdAPI::_exchange(const std::string& bbs_id, const std::string& keyword, long long page) {
    Session& session = _open_session();
    const BorrowedHandle borrowed(session);
    curl::Easy& curl = *borrowed.handle;
    const std::string body =
        "bbs_id=" + curl.escape(bbs_id) + "&keyword=" + curl.escape(keyword) + "&page=" + std::to_string(page);
    const auto timeout = std::chrono::duration<double>(_timeout);
    Transfer transfer;
    transfer.stall_limit = std::chrono::duration_cast<Clock::duration>(timeout);
    transfer.stopped = &_stopped;

    curl.set(CURLOPT_URL, _api_url.c_str());
    curl.set_web_defaults(MAX_REDIRECTS);
    curl.set(CURLOPT_HTTPHEADER, session.headers.get());
    curl.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.set(CURLOPT_POSTFIELDS, body.c_str());
    curl.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(_timeout * 1000)));
    curl.set(CURLOPT_WRITEFUNCTION, &on_body);
    curl.set(CURLOPT_WRITEDATA, &transfer);
    curl.set(CURLOPT_HEADERFUNCTION, &on_header);
    curl.set(CURLOPT_HEADERDATA, &transfer);
    curl.set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl.set(CURLOPT_XFERINFODATA, &transfer);
    curl.set(CURLOPT_NOPROGRESS, 0L);

    transfer.last_activity = Clock::now();
    if (_stopped.load()) {
        throw VarnholdAPIError(STOPPED_ERROR);
    }
    const CURLcode code = curl.perform();
    if (_stopped.load()) {
        throw VarnholdAPIError(STOPPED_ERROR);
    }
    if (transfer.too_large) {
        fail_transport(fmt::format("响应内容超过 {} MiB 上限，已停止接收", MAX_BODY_BYTES / (1024 * 1024)));
    }
    if (transfer.stalled) {
        fail_transport("等待响应数据超时（" + seconds_text(_timeout) + " 秒内未收到数据）");
    }
    if (code != CURLE_OK) {
        fail_transport(curl.describe(code));
    }
    return std::move(transfer.body);
}

}  // namespace tolvane
