#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tolvane {

enum class TaskStatus { PENDING, DOWNLOADING, EXTRACTING, COMPLETED, FAILED, CANCELED };

// The text the status callback and the snapshots carry.
const char* status_text(TaskStatus status);
bool is_active(TaskStatus status);

// The record of one download. The worker thread writes the counts, the speed, the
// status and the error; page-command threads read them at any moment, set the
// cancel flag and replace the speed limit. Every field is safe to read while written.
class DownloadTask {
public:
    // `kind` ("mod", "map", "game") and `title` name the download for the page.
    DownloadTask(std::string task_id, std::string url, std::filesystem::path dest, double speed_limit_bps,
                 std::string kind = {}, std::string title = {});
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    const std::string& task_id() const { return _task_id; }
    const std::string& url() const { return _url; }
    const std::filesystem::path& dest() const { return _dest; }
    const std::string& kind() const { return _kind; }
    const std::string& title() const { return _title; }

    long long total_size() const { return _total_size.load(); }
    void set_total_size(long long bytes) { _total_size.store(bytes); }
    long long downloaded() const { return _downloaded.load(); }
    void set_downloaded(long long bytes) { _downloaded.store(bytes); }
    void add_downloaded(long long bytes) { _downloaded.fetch_add(bytes); }
    double speed_bps() const { return _speed_bps.load(); }
    void set_speed_bps(double bps) { _speed_bps.store(bps); }
    double speed_limit_bps() const { return _speed_limit_bps.load(); }
    void set_speed_limit_bps(double bps) { _speed_limit_bps.store(bps); }

    // 0.0 when the total is unknown; otherwise downloaded / total, at most 1.0.
    double progress() const;

    TaskStatus status() const;
    std::optional<std::string> error() const;
    // Status and error change together: no reader sees one without the other.
    void set_state(TaskStatus status, std::optional<std::string> error);

    // One-way: once set, never cleared.
    void request_cancel() { _cancel.store(true); }
    bool cancel_requested() const { return _cancel.load(); }
    const std::atomic<bool>& cancel_flag() const { return _cancel; }

private:
    const std::string _task_id;
    const std::string _url;
    const std::filesystem::path _dest;
    const std::string _kind;
    const std::string _title;

    std::atomic<long long> _total_size{0};  // written by the worker
    std::atomic<long long> _downloaded{0};  // written by the worker
    std::atomic<double> _speed_bps{0.0};    // written by the worker
    std::atomic<double> _speed_limit_bps;   // written by submit, read once per attempt
    std::atomic<bool> _cancel{false};       // set by cancel, tested by the worker

    mutable std::mutex _state_lock;  // guards _status and _error; written by the worker
    TaskStatus _status = TaskStatus::PENDING;
    std::optional<std::string> _error;
};

}  // namespace tolvane
