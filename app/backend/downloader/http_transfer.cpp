#include "backend/downloader/http_transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "backend/common/curl.h"
#include "backend/common/text.h"
#include "backend/downloader/download_error.h"
#include "backend/downloader/transfer_pacer.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

constexpr long RECEIVE_BUFFER_SIZE = 256 * 1024;

using FilePtr = CHandle<std::FILE, fclose>;

std::string file_error(const char* what, int error_number) {
    return std::string(what) + "（" + std::generic_category().message(error_number) + "）";
}

long long measure_on_disk(const std::filesystem::path& dest) {
    std::error_code error;
    const auto status = std::filesystem::status(dest, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw DownloadError("无法读取下载文件：" + error.message());
    }
    if (!std::filesystem::exists(status)) {
        return 0;
    }
    const auto size = std::filesystem::file_size(dest, error);
    if (error) {
        throw DownloadError("无法读取下载文件：" + error.message());
    }
    return static_cast<long long>(size);
}

// What the answer's status asks of the attempt.
enum class Answer { NONE, BODY, ALREADY_COMPLETE, ERROR_STATUS };

// State shared with libcurl's callbacks, all on the worker thread.
class Attempt {
public:
    // The limit is read once per attempt: a later change applies from the next one.
    Attempt(DownloadTask& task, const TransferHooks& hooks, long long on_disk, double limit_bps)
        : _task(task),
          _hooks(hooks),
          _on_disk(on_disk),
          _piece_size(piece_size_for(limit_bps)),
          _pacer(limit_bps, task.cancel_flag()) {
        _pending.reserve(_piece_size);
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto& attempt = *static_cast<Attempt*>(self);
        const size_t bytes = size * count;
        try {
            return attempt.take_body(data, bytes) ? bytes : 0;
        } catch (const std::exception& error) {
            attempt._failure = error.what();
        } catch (...) {
            attempt._failure = "未知错误";
        }
        return 0;
    }

    static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto& attempt = *static_cast<Attempt*>(self);
        // A cancel also ends a transfer that waits for data, unless the whole body is in.
        const bool body_complete = dltotal > 0 && dlnow >= dltotal;
        if (attempt._task.cancel_requested() && !body_complete) {
            attempt._canceled = true;
            return 1;
        }
        return 0;
    }

    // Decides on the answer's status and headers, once.
    void examine_answer(const curl::Easy& curl) {
        if (_answer != Answer::NONE) {
            return;
        }
        _status = curl.response_code();
        if (_status == 416) {
            _answer = Answer::ALREADY_COMPLETE;
            return;
        }
        if (_status >= 400 && _status <= 599) {
            _answer = Answer::ERROR_STATUS;
            return;
        }
        _answer = Answer::BODY;
        const char* mode = "wb";
        if (_status == 206) {
            if (auto total = content_range_total(curl.last_response_header("Content-Range"))) {
                _task.set_total_size(*total);
            }
            _task.set_downloaded(_on_disk);
            mode = "ab";
        } else {
            _task.set_total_size(parse_whole_number(curl.last_response_header("Content-Length")).value_or(0));
            _task.set_downloaded(0);
        }
        _file.reset(platform::open_c_file(_task.dest(), mode));
        if (!_file) {
            throw DownloadError(file_error("无法打开下载文件", errno));
        }
        // Pieces go straight to the system: they are already large.
        std::setvbuf(_file.get(), nullptr, _IONBF, 0);
    }

    void set_curl(const curl::Easy* curl) { _curl = curl; }

    bool marked_canceled() const { return _marked_canceled; }

    // After the body ended: the rest in hand, then close. False when canceled.
    bool finish_body() {
        if (!_pending.empty()) {
            if (!write_piece(_pending.data(), _pending.size())) {
                return false;
            }
            _pending.clear();
        }
        FilePtr file = std::move(_file);
        if (file && std::fclose(file.release()) != 0) {
            throw DownloadError(file_error("写入下载文件失败", errno));
        }
        return true;
    }

    void close_file() { _file.reset(); }

    Answer answer() const { return _answer; }
    long status() const { return _status; }
    bool canceled() const { return _canceled; }
    const std::optional<std::string>& failure() const { return _failure; }

private:
    // Cuts the data into pieces of exactly the piece size, however libcurl hands it over.
    bool take_body(const char* data, size_t bytes) {
        examine_answer(*_curl);
        if (_answer != Answer::BODY) {
            return false;  // no body is read for these answers
        }
        if (!_pending.empty()) {
            const size_t fill = std::min(bytes, _piece_size - _pending.size());
            _pending.append(data, fill);
            data += fill;
            bytes -= fill;
            if (_pending.size() < _piece_size) {
                return true;
            }
            if (!write_piece(_pending.data(), _pending.size())) {
                return false;
            }
            _pending.clear();
        }
        while (bytes >= _piece_size) {
            if (!write_piece(data, _piece_size)) {
                return false;
            }
            data += _piece_size;
            bytes -= _piece_size;
        }
        _pending.append(data, bytes);
        return true;
    }

    bool write_piece(const char* data, size_t bytes) {
        if (_task.cancel_requested()) {
            _canceled = true;
            _file.reset();
            _hooks.mark(TaskStatus::CANCELED, std::string(CANCELED_TEXT));
            _marked_canceled = true;
            return false;
        }
        if (bytes == 0) {
            return true;
        }
        if (std::fwrite(data, 1, bytes, _file.get()) != bytes) {
            throw DownloadError(file_error("写入下载文件失败", errno));
        }
        _task.add_downloaded(static_cast<long long>(bytes));
        const TransferPacer::Step step = _pacer.after_piece(bytes);
        if (step.report) {
            if (step.speed) {
                _task.set_speed_bps(*step.speed);
            }
            _hooks.report(_task.downloaded(), _task.total_size());
        }
        return true;
    }

    DownloadTask& _task;
    const TransferHooks& _hooks;
    const long long _on_disk;
    const size_t _piece_size;
    TransferPacer _pacer;
    const curl::Easy* _curl = nullptr;

    Answer _answer = Answer::NONE;
    long _status = 0;
    FilePtr _file;
    std::string _pending;  // the start of the next piece
    bool _canceled = false;
    bool _marked_canceled = false;
    std::optional<std::string> _failure;  // an error raised inside a libcurl callback
};

void configure(curl::Easy& curl, const std::string& url, const TransferLimits& limits, const curl::HeaderList& headers,
               Attempt& attempt) {
    curl.set(CURLOPT_URL, url.c_str());
    curl.set(CURLOPT_HTTPHEADER, headers.get());
    curl.set(CURLOPT_USERAGENT, curl::BROWSER_USER_AGENT);
    // libcurl may decode every encoding it knows; the request header asks for none,
    // so a server that encodes anyway still yields the resource itself.
    curl.set_web_defaults(limits.max_redirects);
    curl.set(CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
    curl.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.set(CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
    curl.set(CURLOPT_HTTP_CONTENT_DECODING, 1L);
    // Large reads, whatever the piece size: pieces are cut from them.
    curl.set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_SIZE);
    curl.set(CURLOPT_WRITEFUNCTION, &Attempt::on_body);
    curl.set(CURLOPT_WRITEDATA, static_cast<void*>(&attempt));
    curl.set(CURLOPT_NOPROGRESS, 0L);
    curl.set(CURLOPT_XFERINFOFUNCTION, &Attempt::on_progress);
    curl.set(CURLOPT_XFERINFODATA, static_cast<void*>(&attempt));
}

}  // namespace

std::optional<long long> parse_whole_number(const std::string& value) {
    const std::string text = trim_whitespace(value);
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    long long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

std::optional<long long> content_range_total(const std::string& value) {
    const auto slash = value.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    return parse_whole_number(value.substr(slash + 1));
}

TransferOutcome transfer_one(DownloadTask& task, const std::string& url, const TransferLimits& limits,
                             const TransferHooks& hooks) {
    hooks.mark(TaskStatus::DOWNLOADING, std::nullopt);

    const long long on_disk = measure_on_disk(task.dest());
    curl::HeaderList headers;
    headers.append("Accept-Encoding: identity");
    if (on_disk > 0) {
        headers.append("Range: bytes=" + std::to_string(on_disk) + "-");
    }

    Attempt attempt(task, hooks, on_disk, task.speed_limit_bps());
    curl::Easy curl;
    attempt.set_curl(&curl);
    configure(curl, url, limits, headers, attempt);
    const CURLcode result = curl.perform();

    auto end_canceled = [&] {
        attempt.close_file();
        if (!attempt.marked_canceled()) {
            hooks.mark(TaskStatus::CANCELED, std::string(CANCELED_TEXT));
        }
        return TransferOutcome::CANCELED;
    };

    if (attempt.canceled()) {
        return end_canceled();
    }
    if (attempt.failure()) {
        throw DownloadError(*attempt.failure());
    }
    if (attempt.answer() == Answer::NONE && result == CURLE_OK) {
        attempt.examine_answer(curl);  // an answer without a body
    }
    switch (attempt.answer()) {
        case Answer::ALREADY_COMPLETE:
            task.set_total_size(on_disk);
            task.set_downloaded(on_disk);
            hooks.report(on_disk, on_disk);
            return TransferOutcome::FINISHED;
        case Answer::ERROR_STATUS:
            throw DownloadError("服务器返回错误状态 HTTP " + std::to_string(attempt.status()));
        case Answer::NONE:
        case Answer::BODY:
            break;
    }
    if (result != CURLE_OK) {
        // Keep what arrived before the connection failed: the next address resumes after it.
        if (attempt.answer() == Answer::BODY && !attempt.finish_body()) {
            return end_canceled();
        }
        throw DownloadError(curl.describe(result));
    }
    if (!attempt.finish_body()) {
        return end_canceled();
    }
    task.set_speed_bps(0.0);
    hooks.report(task.downloaded(), task.total_size());
    return TransferOutcome::FINISHED;
}

}  // namespace tolvane
