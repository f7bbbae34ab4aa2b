/*
 * Collects progress and status reports under one mutex and lets other threads query or wait for
 * them. The two callbacks append a report, release the lock and then wake waiters; the query
 * methods copy out what matches a task id. Both vectors keep arrival order and nothing here
 * removes entries, so a wait also sees reports that came before it.
 */
#include "support/download_recorder.h"

#include <stdexcept>

namespace tolvane::testing {
namespace {
bool is_final(const std::string& status) {
    return status == "completed" || status == "failed" || status == "canceled";
}
}  // namespace

ProgressCallback DownloadRecorder::progress_callback() {
    // The callback holds a bare pointer to this recorder, so the recorder must outlive whoever may
    // still call it.
    return [this](const std::string& id, long long downloaded, long long total) {
        ProgressReport report{id, downloaded, total};
        std::function<void(const ProgressReport&)> hook;
        {
            std::lock_guard lock(_lock);
            _progress.push_back(report);
            // Copied under the lock but called after its release, so a hook may call progress() or
            // on_progress() without deadlocking.
            hook = _progress_hook;
        }
        _changed.notify_all();
        if (hook) {
            hook(report);
        }
    };
}

StatusCallback DownloadRecorder::status_callback() {
    return [this](const std::string& id, const std::string& status, const std::optional<std::string>& error) {
        {
            std::lock_guard lock(_lock);
            _statuses.push_back({id, status, error});
        }
        _changed.notify_all();
    };
}

void DownloadRecorder::on_progress(std::function<void(const ProgressReport&)> hook) {
    std::lock_guard lock(_lock);
    // A report that has already copied the previous hook still runs that one.
    _progress_hook = std::move(hook);
}

std::vector<ProgressReport> DownloadRecorder::progress(const std::string& task_id) const {
    std::lock_guard lock(_lock);
    std::vector<ProgressReport> matching;
    for (const auto& report : _progress) {
        if (report.task_id == task_id) {
            matching.push_back(report);
        }
    }
    return matching;
}

std::vector<StatusReport> DownloadRecorder::statuses(const std::string& task_id) const {
    std::lock_guard lock(_lock);
    std::vector<StatusReport> matching;
    for (const auto& report : _statuses) {
        if (report.task_id == task_id) {
            matching.push_back(report);
        }
    }
    return matching;
}

std::vector<std::string> DownloadRecorder::status_texts(const std::string& task_id) const {
    std::vector<std::string> texts;
    // statuses() takes the lock itself; locking here too would deadlock on this non-recursive
    // mutex.
    for (const auto& report : statuses(task_id)) {
        texts.push_back(report.status);
    }
    return texts;
}

StatusReport DownloadRecorder::wait_final(const std::string& task_id, std::chrono::seconds timeout) const {
    std::unique_lock lock(_lock);
    std::optional<StatusReport> found;
    // The predicate runs with the lock held and before the first sleep, so a final status already
    // recorded returns at once. The earliest one wins.
    _changed.wait_for(lock, timeout, [&] {
        for (const auto& report : _statuses) {
            if (report.task_id == task_id && is_final(report.status)) {
                found = report;
                return true;
            }
        }
        return false;
    });
    if (!found) {
        throw std::runtime_error("no final status for " + task_id);
    }
    return *found;
}

bool DownloadRecorder::wait_progress(const std::string& task_id, size_t count, std::chrono::seconds timeout) const {
    std::unique_lock lock(_lock);
    // False means the timeout passed first; a count of 0 is met immediately.
    return _changed.wait_for(lock, timeout, [&] {
        size_t seen = 0;
        for (const auto& report : _progress) {
            seen += report.task_id == task_id ? 1 : 0;
        }
        return seen >= count;
    });
}

}  // namespace tolvane::testing
