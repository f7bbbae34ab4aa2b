/*
 * Answers GET requests from a table of resources keyed by path, each carrying the switches that
 * bend its answer. The constructor binds, starts the listener thread and waits for it; handle then
 * runs on the library's threads, records the request, picks the resource and settles status and
 * headers. The body is sent afterwards, piece by piece, by a callback that keeps the resource
 * alive through a shared pointer. The table and the request log share one mutex, and a stop flag
 * ends the waits inside callbacks so that the destructor can join.
 */
#include "support/file_server.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <zlib.h>

namespace tolvane::testing {

// Not changed once it is in the table: registering a path again swaps the pointer, and answers
// under way finish with the old resource. An empty `file` means the bytes are in `body`; `size`
// counts the bytes as sent, so after gzip encoding.
struct FileServer::Resource {
    std::string body;            // in memory, or
    std::filesystem::path file;  // streamed from disk
    std::size_t size = 0;
    ServeOptions options;
    int redirect_status = 0;  // a redirect instead of a file
    std::string location;
};

namespace {

constexpr std::size_t FILE_READ_SIZE = 256 * 1024;
// Bounds how long a waiting answer takes to notice a stop or a departed client.
constexpr auto STALL_POLL = std::chrono::milliseconds(20);

// Only the start is used: "bytes=400-499" gives 400, and handle serves from there to the end of
// the file. A suffix range such as "bytes=-500" has no start, gives nullopt and so gets the whole
// file.
std::optional<std::size_t> range_start(const std::string& header) {
    const std::string prefix = "bytes=";
    if (!header.starts_with(prefix)) {
        return std::nullopt;
    }
    const auto dash = header.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoull(header.substr(prefix.size(), dash - prefix.size())));
}

void read_bytes(const FileServer::Resource* resource, std::size_t offset, std::size_t length, std::string& out) {
    if (resource->file.empty()) {
        out.assign(resource->body, offset, length);
        return;
    }
    // Opened anew for each piece, so concurrent answers share no file position.
    std::ifstream in(resource->file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    out.resize(length);
    in.read(out.data(), static_cast<std::streamsize>(length));
    // A short read shrinks the piece to what was really read.
    out.resize(static_cast<std::size_t>(in.gcount()));
}
// A range is served only when "If-Range", if sent, names the current file: its
// strong entity tag or its modification time, compared exactly.
bool if_range_matches(const httplib::Request& request, const ServeOptions& options) {
    if (!request.has_header("If-Range")) {
        return true;
    }
    const std::string validator = request.get_header_value("If-Range");
    // A weak tag never matches, which leaves only the modification time to allow the range.
    const bool strong = !options.etag.empty() && !options.etag.starts_with("W/");
    return (strong && validator == options.etag) ||
           (!options.last_modified.empty() && validator == options.last_modified);
}

}  // namespace

std::string gzip_encode(const std::string& data) {
    z_stream stream{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own format.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Sized to the worst case, so a single deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked after deflateEnd so that throwing does not leak the stream's state.
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

FileServer::FileServer() {
    _server.Get(".*",
                [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); });
    // Binding before the thread starts makes the port known at once and lets a failure throw with
    // no thread to join.
    _port = _server.bind_to_any_port("127.0.0.1");
    if (_port <= 0) {
        throw std::runtime_error("FileServer: cannot bind to 127.0.0.1");
    }
    _listener = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FileServer::~FileServer() {
    // Must come before stop and join: a callback in a stall or hold loop would otherwise keep its
    // server thread busy and the join waiting.
    _stopping->store(true);
    _server.stop();
    if (_listener.joinable()) {
        _listener.join();
    }
}

std::string FileServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void FileServer::serve(const std::string& path, std::string body, ServeOptions options) {
    auto resource = std::make_shared<Resource>();
    resource->options = options;
    resource->body = options.gzip ? gzip_encode(body) : std::move(body);
    resource->size = resource->body.size();
    std::lock_guard lock(_lock);
    _resources[path] = std::move(resource);
}

void FileServer::serve_file(const std::string& path, const std::filesystem::path& file, ServeOptions options) {
    auto resource = std::make_shared<Resource>();
    resource->options = options;
    resource->file = file;
    // Fixed at registration and used for lengths and ranges later, so the file must keep this size
    // while it is served. Throws when the file does not exist.
    resource->size = static_cast<std::size_t>(std::filesystem::file_size(file));
    std::lock_guard lock(_lock);
    _resources[path] = std::move(resource);
}

void FileServer::redirect(const std::string& path, const std::string& location, int status) {
    auto resource = std::make_shared<Resource>();
    resource->redirect_status = status;
    resource->location = location;
    std::lock_guard lock(_lock);
    _resources[path] = std::move(resource);
}

std::vector<ServedRequest> FileServer::requests() const {
    std::lock_guard lock(_lock);
    return _requests;
}

std::vector<ServedRequest> FileServer::requests_for(const std::string& path) const {
    std::vector<ServedRequest> matching;
    for (const auto& request : requests()) {
        if (request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

// A request recorded before the call counts too. Requests are logged on arrival, so true does not
// mean that the answer has been sent.
bool FileServer::wait_for_request(const std::string& path, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (requests_for(path).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FileServer::record(const httplib::Request& request) {
    std::lock_guard lock(_lock);
    _requests.push_back({request.path, request.get_header_value("Range"), request.get_header_value("Accept-Encoding"),
                         request.get_header_value("User-Agent"), request.get_header_value("If-Range")});
}

void FileServer::handle(const httplib::Request& request, httplib::Response& response) {
    record(request);
    // This server answers ranges itself; keep the library from slicing again.
    const_cast<httplib::Request&>(request).ranges.clear();

    // Copied out under the lock, which is then released, so slow answers do not block other
    // requests or new registrations.
    std::shared_ptr<const Resource> resource;
    {
        std::lock_guard lock(_lock);
        const auto found = _resources.find(request.path);
        if (found != _resources.end()) {
            resource = found->second;
        }
    }
    if (!resource) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }
    if (resource->redirect_status) {
        response.status = resource->redirect_status;
        response.set_header("Location", resource->location);
        return;
    }
    const ServeOptions& options = resource->options;
    if (options.error_status) {
        response.status = options.error_status;
        response.set_content("error", "text/plain");
        return;
    }

    // The validators are set before the range is judged, so 416 answers carry them as well.
    if (!options.etag.empty()) {
        response.set_header("ETag", options.etag);
    }
    if (!options.last_modified.empty()) {
        response.set_header("Last-Modified", options.last_modified);
    }
    const auto start = range_start(request.get_header_value("Range"));
    const bool ranged = start && options.range != RangeMode::IGNORE && !options.gzip &&
                        (!options.honour_if_range || if_range_matches(request, options));
    // With 1000 bytes, a start of 999 still yields the last byte and 1000 yields 416. Past this
    // check offset cannot exceed the size, so the subtraction below does not wrap.
    if (options.range == RangeMode::ALWAYS_416 || (ranged && *start >= resource->size)) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(resource->size));
        return;
    }
    const std::size_t offset = ranged ? *start : 0;
    const std::size_t length = resource->size - offset;
    if (ranged) {
        response.status = 206;
        const std::string total = options.range == RangeMode::NO_TOTAL ? "*" : std::to_string(resource->size);
        response.set_header("Content-Range",
                            "bytes " + std::to_string(offset) + "-" + std::to_string(resource->size - 1) + "/" + total);
    } else {
        response.status = 200;
    }
    if (options.gzip) {
        response.set_header("Content-Encoding", "gzip");
    }

    // Counted from the start of this body, not of the file: with length 600 and cut_after 250 the
    // limit is 250. If both switches are set the smaller gives the limit, but the answer then
    // stalls rather than closing.
    const std::size_t send_limit =
        std::min({length, options.cut_after.value_or(length), options.stall_after.value_or(length)});
    auto stopping = _stopping;
    // Sends the next piece from body position `sent`; false ends the answer.
    auto produce = [resource, offset, length, send_limit, stopping](std::size_t sent, httplib::DataSink& sink,
                                                                    std::size_t& written) {
        // Read from the captured resource because the callback runs after handle has returned and
        // its locals are gone.
        const ServeOptions& opts = resource->options;
        written = 0;
        if (sent >= send_limit) {
            if (opts.stall_after && sent < length) {
                while (!stopping->load() && sink.is_writable()) {
                    std::this_thread::sleep_for(STALL_POLL);
                }
                return false;
            }
            if (sent < length) {
                return false;  // cut off: the connection closes early
            }
            // In a chunked answer this holds back the closing chunk, which done() sends.
            while (opts.hold_end && !opts.hold_end->load() && !stopping->load() && sink.is_writable()) {
                std::this_thread::sleep_for(STALL_POLL);
            }
            sink.done();
            return true;
        }
        std::size_t step = std::min(FILE_READ_SIZE, send_limit - sent);
        if (opts.trickle_bytes > 0) {
            step = std::min(step, opts.trickle_bytes);
            // Pauses before the first piece as well; the flag is checked after the sleep, so a
            // stop waits for at most one tick.
            std::this_thread::sleep_for(opts.trickle_tick);
            if (stopping->load()) {
                return false;
            }
        }
        std::string chunk;
        // Turns a body position into a file position: offset 400 with 250 bytes sent reads from
        // 650.
        read_bytes(resource.get(), offset + sent, step, chunk);
        written = chunk.size();
        return sink.write(chunk.data(), chunk.size());
    };
    if (length == 0 && !options.omit_length) {
        response.set_content("", "application/octet-stream");
    } else if (options.omit_length) {
        // The callback needs a position that survives between calls, and the lambda's own captures
        // are const, so the count lives behind a pointer.
        auto sent = std::make_shared<std::size_t>(0);
        response.set_chunked_content_provider("application/octet-stream",
                                              [produce, sent](std::size_t, httplib::DataSink& sink) {
                                                  std::size_t written = 0;
                                                  const bool more = produce(*sent, sink, written);
                                                  *sent += written;
                                                  return more;
                                              });
    } else {
        // Promises the full length even when cut_after or stall_after will send less, so the
        // client can tell that the body is short.
        response.set_content_provider(length, "application/octet-stream",
                                      [produce](std::size_t sent, std::size_t, httplib::DataSink& sink) {
                                          std::size_t written = 0;
                                          return produce(sent, sink, written);
                                      });
    }
}

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 alone repeats every 256 bytes in its low byte; i / 251 shifts each further block.
        // Position 0 gives 0, while 256 gives 1792 + 1, whose low byte is 1.
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

}  // namespace tolvane::testing
