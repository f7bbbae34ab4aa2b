#pragma once
// Records what a DownloadManager reports through its two callbacks.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/downloader/download_manager.h"

namespace tolvane::testing {

struct ProgressReport {
    std::string task_id;
    long long downloaded = 0;
    long long total = 0;
};

struct StatusReport {
    std::string task_id;
    std::string status;
    std::optional<std::string> error;
};

class DownloadRecorder {
public:
    ProgressCallback progress_callback();
    StatusCallback status_callback();

    // Runs on the worker thread at every progress report, after it is recorded.
    void on_progress(std::function<void(const ProgressReport&)> hook);

    std::vector<ProgressReport> progress(const std::string& task_id) const;
    std::vector<StatusReport> statuses(const std::string& task_id) const;
    std::vector<std::string> status_texts(const std::string& task_id) const;

    // Waits for a final status ("completed", "failed", "canceled") of the id and returns it.
    StatusReport wait_final(const std::string& task_id, std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    // Waits until the id has at least `count` progress reports.
    bool wait_progress(const std::string& task_id, size_t count,
                       std::chrono::seconds timeout = std::chrono::seconds(30)) const;

private:
    mutable std::mutex _lock;  // guards everything below; written by worker threads
    mutable std::condition_variable _changed;
    std::vector<ProgressReport> _progress;
    std::vector<StatusReport> _statuses;
    std::function<void(const ProgressReport&)> _progress_hook;
};

}  // namespace tolvane::testing
