#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/json.h"

namespace tolvane {

using ProgressCallback = std::function<void(const std::string& task_id, long long downloaded, long long total)>;
using StatusCallback = std::function<void(const std::string& task_id, const std::string& status,
                                          const std::optional<std::string>& error)>;

struct SubmitOptions {
    std::vector<std::string> fallback_urls;
    std::optional<std::filesystem::path> extract_to;
    std::optional<std::filesystem::path> store_to;
    std::optional<std::string> accept_ext;
    double speed_limit_bps = 0.0;
};

class DownloadTask;  // download_task.h

// Owns every download of the run, keyed by task id, each on a thread of its own.
class DownloadManager {
public:
    DownloadManager(ProgressCallback on_progress, StatusCallback on_status);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    std::shared_ptr<DownloadTask> submit(const std::string& task_id, const std::string& url,
                                         const std::filesystem::path& dest, const SubmitOptions& options = {});
    std::shared_ptr<DownloadTask> get(const std::string& task_id) const;
    void cancel(const std::string& task_id);
    // One snapshot object per task, in first-submission order.
    Json list_active() const;
};

}  // namespace tolvane
