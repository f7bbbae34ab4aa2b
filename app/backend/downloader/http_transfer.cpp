#include "backend/downloader/http_transfer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "backend/common/curl.h"
#include "backend/common/text.h"
#include "backend/downloader/download_error.h"
#include "backend/downloader/download_record.h"
#include "backend/downloader/transfer_pacer.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

constexpr long RECEIVE_BUFFER_SIZE = 256 * 1024;
// Without a length, only the end of the transfer shows that the body is complete.
// A cancel that comes right after the last piece gives the end this long to arrive
// before it stops the transfer.
constexpr auto CANCEL_GRACE = std::chrono::seconds(1);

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
enum class Answer { NONE, BODY, ALREADY_COMPLETE, ERROR_STATUS, RESTART };

// What the answer says about the file it serves.
ServedFile served_file(const curl::Easy& curl, long status) {
    ServedFile served;
    if (status == 206 || status == 416) {
        served.total = content_range_total(curl.last_response_header("Content-Range"));
    } else {
        served.total = parse_whole_number(curl.last_response_header("Content-Length"));
    }
    served.etag = strong_etag(curl.last_response_header("ETag"));
    served.last_modified = trim_whitespace(curl.last_response_header("Last-Modified"));
    return served;
}

// A 416 says that the range after the bytes on disk is empty. They are the whole
// recorded file only when the answer is about that file and every size agrees.
bool still_complete(const DownloadRecord& record, const ServedFile& served, long long on_disk) {
    return same_file(record, served) && (!served.total || *served.total == on_disk) &&
           (record.total <= 0 || record.total == on_disk);
}

// Empties the download and its record: the next request starts from nothing.
void discard_download(const std::filesystem::path& dest) {
    std::error_code error;
    std::filesystem::remove(dest, error);
    if (error) {
        throw DownloadError("无法删除下载文件 " + platform::path_to_utf8(dest) + "（" + error.message() + "）");
    }
    remove_record(dest);
}

// State shared with libcurl's callbacks, all on the worker thread.
class Attempt {
public:
    // The limit is read once per attempt: a later change applies from the next one.
    // `record` describes the bytes on disk, when they have one.
    Attempt(DownloadTask& task, const TransferHooks& hooks, const std::string& url, long long on_disk,
            std::optional<DownloadRecord> record, double limit_bps)
        : _task(task),
          _hooks(hooks),
          _url(url),
          _on_disk(on_disk),
          _record(std::move(record)),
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
        if (attempt._task.cancel_requested() && attempt.stops_for_cancel(dltotal, dlnow)) {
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
        if (_status >= 400 && _status <= 599 && _status != 416) {
            _answer = Answer::ERROR_STATUS;
            return;
        }
        const ServedFile served = served_file(curl, _status);
        if (_status == 416) {
            // Without a record (a file from before records were kept) the bytes are taken as they are.
            _answer =
                !_record || still_complete(*_record, served, _on_disk) ? Answer::ALREADY_COMPLETE : Answer::RESTART;
            return;
        }
        if (_status == 206 && _record && !same_file(*_record, served)) {
            _answer = Answer::RESTART;
            return;
        }
        _answer = Answer::BODY;
        const char* mode = "wb";
        if (_status == 206) {
            if (served.total) {
                _task.set_total_size(*served.total);
            }
            _task.set_downloaded(_on_disk);
            if (!_record) {
                write_record(_task.dest(), record_for(_url, served));
            }
            mode = "ab";
        } else {
            _task.set_total_size(served.total.value_or(0));
            _task.set_downloaded(0);
            // Crash safety: the record never states a size, so it can only be wrong
            // by naming another file than the bytes beside it. The old bytes go
            // first, then the new record is made durable (its rename and the removal
            // share the folder, whose flush covers both), and only then is anything
            // written. A crash thus leaves no file, or a record with a prefix (maybe
            // empty) of the file it names.
            std::error_code error;
            std::filesystem::remove(_task.dest(), error);
            if (error) {
                throw DownloadError(file_error("无法清空下载文件", error.value()));
            }
            write_record(_task.dest(), record_for(_url, served));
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
    // True when a cancel seen between pieces should end the transfer now.
    bool stops_for_cancel(curl_off_t dltotal, curl_off_t dlnow) {
        if (dltotal > 0) {
            return dlnow < dltotal;  // the whole body is in: let the transfer end
        }
        const auto now = std::chrono::steady_clock::now();
        if (!_cancel_seen_at) {
            _cancel_seen_at = now;
        }
        return now - *_cancel_seen_at >= CANCEL_GRACE;
    }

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
    const std::string& _url;
    const long long _on_disk;
    const std::optional<DownloadRecord> _record;
    const size_t _piece_size;
    TransferPacer _pacer;
    const curl::Easy* _curl = nullptr;

    Answer _answer = Answer::NONE;
    long _status = 0;
    FilePtr _file;
    std::string _pending;  // the start of the next piece
    bool _canceled = false;
    bool _marked_canceled = false;
    std::optional<std::chrono::steady_clock::time_point> _cancel_seen_at;
    std::optional<std::string> _failure;  // an error raised inside a libcurl callback
};

void configure(curl::Easy& curl, const std::string& url, const TransferLimits& limits, const curl::HeaderList& headers,
               Attempt& attempt) {
    apply_client_options(curl, url, limits, headers);
    // libcurl may decode every encoding it knows; the request header asks for none,
    // so a server that encodes anyway still yields the resource itself.
    curl.set(CURLOPT_HTTP_CONTENT_DECODING, 1L);
    // Large reads, whatever the piece size: pieces are cut from them.
    curl.set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_SIZE);
    curl.set(CURLOPT_WRITEFUNCTION, &Attempt::on_body);
    curl.set(CURLOPT_WRITEDATA, static_cast<void*>(&attempt));
    curl.set(CURLOPT_NOPROGRESS, 0L);
    curl.set(CURLOPT_XFERINFOFUNCTION, &Attempt::on_progress);
    curl.set(CURLOPT_XFERINFODATA, static_cast<void*>(&attempt));
}

// One request. Absent when the bytes on disk belong to another file than the
// server's: the caller discards them and asks again.
std::optional<TransferOutcome> request_once(DownloadTask& task, const std::string& url, const TransferLimits& limits,
                                            const TransferHooks& hooks) {
    const long long on_disk = measure_on_disk(task.dest());
    std::optional<DownloadRecord> record = on_disk > 0 ? read_record(task.dest()) : std::nullopt;
    curl::HeaderList headers;
    headers.append("Accept-Encoding: identity");
    if (on_disk > 0) {
        headers.append("Range: bytes=" + std::to_string(on_disk) + "-");
        // A server whose file changed answers with the whole new file.
        if (record && !record->validator().empty()) {
            headers.append("If-Range: " + record->validator());
        }
    }

    Attempt attempt(task, hooks, url, on_disk, std::move(record), task.speed_limit_bps());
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
        case Answer::RESTART:
            return std::nullopt;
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

void apply_client_options(curl::Easy& curl, const std::string& url, const TransferLimits& limits,
                          const curl::HeaderList& headers) {
    curl.set(CURLOPT_URL, url.c_str());
    curl.set(CURLOPT_HTTPHEADER, headers.get());
    curl.set(CURLOPT_USERAGENT, curl::BROWSER_USER_AGENT);
    curl.set_web_defaults(limits.max_redirects);
    curl.set(CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
    curl.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.set(CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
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
    for (int request = 1;; ++request) {
        const auto outcome = request_once(task, url, limits, hooks);
        if (outcome) {
            return *outcome;
        }
        if (request > 1) {
            throw DownloadError("服务器返回的文件与请求不符");  // not reached: a fresh start has no record
        }
        logger::channel(logger::DOWNLOADER_CHANNEL)
            ->info("任务 {} 的下载文件与服务器上的文件不同，从头下载", task.task_id());
        discard_download(task.dest());
        if (task.cancel_requested()) {
            hooks.mark(TaskStatus::CANCELED, std::string(CANCELED_TEXT));
            return TransferOutcome::CANCELED;
        }
    }
}

}  // namespace tolvane
