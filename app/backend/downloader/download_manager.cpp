#include "backend/downloader/download_manager.h"

namespace tolvane {

DownloadManager::DownloadManager(ProgressCallback, StatusCallback) {}
DownloadManager::~DownloadManager() = default;
std::shared_ptr<DownloadTask> DownloadManager::submit(const std::string&, const std::string&,
                                                      const std::filesystem::path&, const SubmitOptions&) {
    return nullptr;
}
std::shared_ptr<DownloadTask> DownloadManager::get(const std::string&) const { return nullptr; }
void DownloadManager::cancel(const std::string&) {}
Json DownloadManager::list_active() const { return Json::array(); }

}  // namespace tolvane
