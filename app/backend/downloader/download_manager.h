#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/common/json.h"
#include "backend/downloader/download_record.h"
#include "backend/downloader/download_task.h"
#include "backend/downloader/http_transfer.h"
#include "backend/downloader/transfer_pacer.h"

namespace tolvane {

using ProgressCallback = std::function<void(const std::string& task_id, long long downloaded, long long total)>;
using StatusCallback =
    std::function<void(const std::string& task_id, const std::string& status, const std::optional<std::string>& error)>;

struct SubmitOptions {
    std::vector<std::string> fallback_urls;
    std::optional<std::filesystem::path> extract_to;
    std::optional<std::filesystem::path> store_to;  // when given, extract_to is ignored
    std::optional<std::string> accept_ext;
    double speed_limit_bps = 0.0;
    // What the download is, for the page: "mod", "map" or "game", and its name.
    std::string kind;
    std::string title;
    // Runs on the worker once a mod or map is placed, before the task completes, with
    // what the server said of the file; what it throws fails the task.
    std::function<void(const std::optional<DownloadRecord>& served)> after_placed;
};

// Owns every download of the run, keyed by task id, each on a thread of its own.
class DownloadManager {
public:
    static constexpr std::size_t CHUNK_SIZE = tolvane::CHUNK_SIZE;
    static constexpr double PROGRESS_INTERVAL = tolvane::PROGRESS_INTERVAL;

    DownloadManager(ProgressCallback on_progress, StatusCallback on_status, TransferLimits limits = {});
    // Stops the manager (stop()).
    ~DownloadManager();

    // Cancels every task, takes no new ones and waits for the workers: after it
    // returns no callback runs. The owner calls it while everything the callbacks
    // reach, this manager included, is still whole.
    void stop();

    // Cancels every task, takes no new ones and waits at most `bound` for the
    // workers. True when they all ended. Partial files stay for a resume.
    bool shut_down(std::chrono::milliseconds bound);
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // A new task with its worker started, or the id's active task with only its
    // speed limit changed. Throws when the download's folder cannot be created.
    std::shared_ptr<DownloadTask> submit(const std::string& task_id, const std::string& url,
                                         const std::filesystem::path& dest, const SubmitOptions& options = {});
    std::shared_ptr<DownloadTask> get(const std::string& task_id) const;
    void cancel(const std::string& task_id);
    // One snapshot object per task, in first-submission order.
    Json list_active() const;
    // The client options every transfer uses.
    const TransferLimits& limits() const { return _limits; }
    // The tasks still pending, downloading or extracting, in first-submission order.
    std::vector<std::shared_ptr<DownloadTask>> running_tasks() const;

private:
    // Counts running workers so that destruction can wait for them; shared with
    // each worker so that the count outlives the manager's last wait.
    class WorkerCount {
    public:
        void started();
        void finished();
        void wait_for_none();
        bool wait_for_none(std::chrono::milliseconds bound);

    private:
        std::mutex _lock;
        std::condition_variable _changed;
        int _running = 0;  // written by submit and by each worker on exit
    };

    void _cancel_all();
    void _start_worker(const std::shared_ptr<DownloadTask>& task, const SubmitOptions& options);
    void _run(DownloadTask& task, const SubmitOptions& options) noexcept;
    void _run_pipeline(DownloadTask& task, const SubmitOptions& options);
    // False when the task ended canceled.
    bool _transfer_with_fallbacks(DownloadTask& task, const std::vector<std::string>& addresses);
    void _mark(DownloadTask& task, TaskStatus status, const std::optional<std::string>& error) noexcept;
    void _report(const DownloadTask& task, long long downloaded, long long total);

    const ProgressCallback _on_progress;
    const StatusCallback _on_status;
    const TransferLimits _limits;

    mutable std::mutex _lock;  // guards _tasks only; never held during a transfer or a callback
    std::vector<std::pair<std::string, std::shared_ptr<DownloadTask>>> _tasks;

    std::shared_ptr<WorkerCount> _workers = std::make_shared<WorkerCount>();
    std::atomic<bool> _closing{false};  // set once by the destructor; silences callbacks
};

// The lock files that keep two launchers off one download and off one folder
// being unpacked (a sibling of the download; a hidden file inside the folder).
std::filesystem::path download_lock_file(const std::filesystem::path& dest);
std::filesystem::path unpack_lock_file(const std::filesystem::path& extract_to);

// The address list of one task: the primary address, then each fallback address
// that is non-empty and differs from it, repeats kept.
std::vector<std::string> address_list(const std::string& url, const std::vector<std::string>& fallback_urls);

}  // namespace tolvane
