#pragma once
// A stand-in for the resource site on loopback: the search API, the pictures and
// downloads its items point at, and a game archive. Real HTTP through cpp-httplib.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tolvane::testing {

// How the search API answers.
enum class SearchAnswer {
    normal,            // the catalogue, or the empty-result HTML page when nothing matches
    invalid_json,      // a body beginning with "{" that is not JSON (several lines, over 200 characters)
    code_500,          // {"code": 500, "message": "服务器内部错误", ...}
    http_500_success,  // HTTP status 500 carrying a normal success body
    cut_off_json,      // a complete HTTP answer whose JSON text stops half-way
    broken_transfer,   // Content-Length promises more than is sent; the connection then closes
    stall,             // waits `stall_for` before answering at all
    trickle,           // sends the normal body a few bytes at a time, `trickle_gap` apart
    oversized,         // a body of `oversized_bytes` bytes beginning with "{", streamed
    raw,               // `raw_body` with `raw_status`
    redirect,          // a redirect to `redirect_location`
};

// One request as the server saw it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, sorted by name
    std::string body;                                          // raw bytes
    int remote_port = -1;

    // The first header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(const std::string& name) const;
    // The form fields of an x-www-form-urlencoded body, decoded, in order.
    std::vector<std::pair<std::string, std::string>> form_fields() const;
};

// One catalogue entry; `slug` names its picture and download.
struct SiteItem {
    std::string slug;
    std::string title;
    std::string author;
    bool svg_picture = false;
};

class FakeSite {
public:
    static constexpr int PAGE_SIZE = 8;
    static constexpr const char* MOD_BOARD = "4";
    static constexpr const char* MAP_BOARD = "5";
    static constexpr const char* EMPTY_RESULT_PAGE =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>提示</title></head>\n"
        "<body><div class=\"empty\">暂无数据</div></body></html>\n";

    FakeSite();
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    // Listens on `host`; port 0 picks a free one. Returns once the server accepts.
    void start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();

    int port() const { return _port; }
    // "http://HOST:PORT", without a trailing slash.
    std::string root() const;

    // The answer rules; each setter applies to every following search.
    void answer_with(SearchAnswer answer);
    void set_raw_answer(std::string body, int status = 200);
    void set_stall(std::chrono::milliseconds stall_for);
    void set_trickle_gap(std::chrono::milliseconds gap);
    void set_oversized_bytes(size_t bytes);
    void set_redirect(std::string location);
    // Back to the normal answer, and forget recorded requests.
    void reset();

    // A new upload on the item's post: its catalogue entry then names a new download
    // address, which serves the new revision (the old address keeps the old one).
    // Returns the revision now offered (2 for the first new upload), 0 for no such item.
    // A client asks the same with "POST /control/publish?slug=SLUG".
    int publish_new_upload(const std::string& slug);
    int upload_of(const std::string& slug) const;

    std::optional<RecordedRequest> last_search() const;
    std::vector<RecordedRequest> searches() const;
    int search_count() const;

    static const std::vector<SiteItem>& mods();
    static const std::vector<SiteItem>& maps();
    // The bytes served for a download or picture, for comparison in tests.
    // `upload`: the revision of the file, 1 for the first upload.
    static std::string mod_file(const SiteItem& item, int upload = 1);
    static std::string map_file(const SiteItem& item, int upload = 1);
    static std::string game_archive();
    // The mod served as its folder zipped with names in code page 936 (钢铁洪流/mod-info.txt,
    // 钢铁洪流/单位/坦克.ini), and the map served zipped with its preview.
    static constexpr const char* MOD_FOLDER = "mod-02";
    static constexpr const char* MAP_WITH_PREVIEW = "map-04";
    static std::string mod_folder_archive(const SiteItem& item, int upload = 1);
    static std::string map_with_preview_archive(const SiteItem& item, int upload = 1);

private:
    void _install_routes();
    void _answer_search(const httplib::Request& request, httplib::Response& response);
    std::string _catalogue_body(const std::string& board, const std::string& keyword, long long page) const;
    // Waits `duration` or until the site stops; false when it stopped.
    bool _pause(std::chrono::milliseconds duration);

    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    std::string _host = "127.0.0.1";
    int _port = 0;

    mutable std::mutex _lock;  // guards the answer settings and records; written by tests and server threads
    SearchAnswer _answer = SearchAnswer::normal;
    std::string _raw_body;
    int _raw_status = 200;
    std::chrono::milliseconds _stall_for{3000};
    std::chrono::milliseconds _trickle_gap{300};
    size_t _oversized_bytes = 17 * 1024 * 1024;
    std::string _redirect_location;
    std::vector<RecordedRequest> _searches;
    std::map<std::string, int> _uploads;  // slug, latest revision beyond the first

    std::condition_variable _wake;  // ends stalls early when the site stops
    bool _stopping = false;         // guarded by _lock
};

}  // namespace tolvane::testing
