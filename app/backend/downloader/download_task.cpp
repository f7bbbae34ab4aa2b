/*
 * Holds the state of one download while a worker updates it and other threads poll it. Counts and
 * speeds are atomics, read without a lock; status and error go through one mutex, and set_state
 * replaces both under it.
 */
#include "backend/downloader/download_task.h"

#include <algorithm>

namespace tolvane {

const char* status_text(TaskStatus status) {
    switch (status) {
        case TaskStatus::PENDING:
            return "pending";
        case TaskStatus::DOWNLOADING:
            return "downloading";
        case TaskStatus::EXTRACTING:
            return "extracting";
        case TaskStatus::COMPLETED:
            return "completed";
        case TaskStatus::FAILED:
            return "failed";
        case TaskStatus::CANCELED:
            return "canceled";
    }
    // Reached only by a value outside the enumeration.
    return "failed";
}

bool is_active(TaskStatus status) {
    return status == TaskStatus::PENDING || status == TaskStatus::DOWNLOADING || status == TaskStatus::EXTRACTING;
}

DownloadTask::DownloadTask(std::string task_id, std::string url, std::filesystem::path dest, double speed_limit_bps,
                           std::string kind, std::string title)
    : _task_id(std::move(task_id)),
      _url(std::move(url)),
      _dest(std::move(dest)),
      _kind(std::move(kind)),
      _title(std::move(title)),
      _speed_limit_bps(speed_limit_bps) {}

double DownloadTask::progress() const {
    // Read once, so the value tested against zero is also the divisor.
    const long long total = total_size();
    if (total <= 0) {
        return 0.0;
    }
    // The cap covers a count beyond the announced size: 150 of 100 bytes gives 1.0.
    return std::min(1.0, static_cast<double>(downloaded()) / static_cast<double>(total));
}

TaskStatus DownloadTask::status() const {
    std::lock_guard lock(_state_lock);
    return _status;
}

std::optional<std::string> DownloadTask::error() const {
    std::lock_guard lock(_state_lock);
    // The copy is made before the lock is released, so a later set_state cannot change the
    // caller's text.
    return _error;
}

void DownloadTask::set_state(TaskStatus status, std::optional<std::string> error) {
    std::lock_guard lock(_state_lock);
    _status = status;
    _error = std::move(error);
}

}  // namespace tolvane
