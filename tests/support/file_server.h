#pragma once
// A real HTTP server on 127.0.0.1 (ephemeral port) serving files with range
// support and switches for misbehaving answers. Started by the constructor,
// stopped by the destructor.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#ifdef IGNORE
#undef IGNORE  // a macro of windows.h, which httplib.h brings in on Windows
#endif

namespace tolvane::testing {

enum class RangeMode {
    HONOUR,      // 206 with "bytes a-b/total", 416 past the end
    NO_TOTAL,    // 206 with "bytes a-b/*"
    IGNORE,      // always 200 with the whole file
    ALWAYS_416,  // 416 for every request
};

struct ServeOptions {
    RangeMode range = RangeMode::HONOUR;
    int error_status = 0;                       // answer with this status and a short body instead
    bool omit_length = false;                   // chunked answer without "Content-Length"
    bool gzip = false;                          // send the file gzip-encoded, whatever was asked
    std::optional<std::size_t> cut_after{};     // close the connection after this many body bytes
    std::optional<std::size_t> stall_after{};   // send this many body bytes, then stop sending
    std::size_t trickle_bytes = 0;              // send this many bytes per tick...
    std::chrono::milliseconds trickle_tick{0};  // ...with this pause between
    std::string etag{};                         // sent as "ETag" when not empty (quotes included)
    std::string last_modified{};                // sent as "Last-Modified" when not empty
    bool honour_if_range = true;                // false: a range is served whatever "If-Range" says
    // When set, the whole body is sent but its end (the last chunk of a chunked
    // answer) waits until the flag is true.
    std::shared_ptr<std::atomic<bool>> hold_end{};
};

struct ServedRequest {
    std::string path;
    std::string range;            // the "Range" header, empty when absent
    std::string accept_encoding;  // the "Accept-Encoding" header, empty when absent
    std::string user_agent;
    std::string if_range;  // the "If-Range" header, empty when absent
};

class FileServer {
public:
    FileServer();
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    int port() const { return _port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    void serve(const std::string& path, std::string body, ServeOptions options = {});
    // Streams a file from disk (for files too large to hold).
    void serve_file(const std::string& path, const std::filesystem::path& file, ServeOptions options = {});
    void redirect(const std::string& path, const std::string& location, int status = 302);
    // Any other route, for servers that need more than files.
    httplib::Server& raw() { return _server; }

    std::vector<ServedRequest> requests() const;
    std::vector<ServedRequest> requests_for(const std::string& path) const;
    // Waits until a request for `path` has come in; false when none came within `limit`.
    bool wait_for_request(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct Resource;  // one served file and its switches

private:
    void handle(const httplib::Request& request, httplib::Response& response);
    void record(const httplib::Request& request);

    httplib::Server _server;
    std::thread _listener;
    int _port = 0;
    std::shared_ptr<std::atomic<bool>> _stopping = std::make_shared<std::atomic<bool>>(false);

    mutable std::mutex _lock;  // guards the tables; handlers run on the server's threads
    std::map<std::string, std::shared_ptr<const Resource>> _resources;
    std::vector<ServedRequest> _requests;
};

// Bytes that differ from position to position (without a short period), so that a
// piece written at the wrong offset shows.
std::string pattern_bytes(std::size_t size);

// gzip-encodes `data` (for servers that encode answers).
std::string gzip_encode(const std::string& data);

}  // namespace tolvane::testing
