/*
 * Runs each submitted download on a detached thread and tracks it by task id. A worker takes the
 * file's locks, tries the addresses in turn, then stores or unpacks the result, and reports its
 * steps through _mark(), which updates the task and calls the status listener. Exceptions from
 * these steps end in _run(), which turns them into a FAILED state. Cancellation is a request that
 * the worker notices at its own checks. Shutdown raises _closing, cancels the tasks and waits on
 * the worker count, since workers use the manager itself.
 */
#include "backend/downloader/download_manager.h"

#include <new>
#include <system_error>
#include <thread>

#include "backend/common/curl.h"
#include "backend/downloader/download_error.h"
#include "backend/downloader/path_lock.h"
#include "backend/downloader/post_download.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

constexpr const char* THREAD_PREFIX = "dl-";
constexpr const char* HELD_ELSEWHERE_TEXT = "另一个启动器正在下载此文件";
// Beside a download, and inside a folder being unpacked, while a task of this or
// another launcher works on it: two launchers in different folders may share one
// game folder, and with it the game archive and every mod download.
constexpr const char* DOWNLOAD_LOCK_SUFFIX = ".lock";
constexpr const char* UNPACK_LOCK_NAME = ".tolvane-unpacking.lock";

// The lock of `lock_file` among processes; fails the task at once when another
// launcher holds it, before anything touches the guarded file.
platform::ProcessFileLock lock_against_other_launchers(const std::filesystem::path& lock_file) {
    auto lock = platform::ProcessFileLock::try_acquire(lock_file);
    if (!lock) {
        throw DownloadError(HELD_ELSEWHERE_TEXT);
    }
    // Moves the lock out of the optional, so it is held for as long as the caller keeps the
    // result.
    return std::move(*lock);
}

Json snapshot_of(const DownloadTask& task) {
    Json snapshot = Json::object();
    snapshot["task_id"] = task.task_id();
    snapshot["status"] = status_text(task.status());
    snapshot["downloaded"] = task.downloaded();
    snapshot["total"] = task.total_size();
    snapshot["progress"] = task.progress();
    snapshot["speed"] = task.speed_bps();
    // Read once, so the test and the value used are the same even if the worker changes the error
    // meanwhile.
    const auto error = task.error();
    snapshot["error"] = error ? Json(*error) : Json(nullptr);
    snapshot["kind"] = task.kind();
    snapshot["title"] = task.title();
    return snapshot;
}

// The failure text the page shows. Our own errors already carry the user's text;
// any other (the standard library's, in English) gets a Chinese summary before it.
std::string failure_text(const std::exception& error) {
    if (dynamic_cast<const DownloadError*>(&error) || dynamic_cast<const curl::Error*>(&error)) {
        return error.what();
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        return std::string("内存不足（") + error.what() + "）";
    }
    // Covers std::filesystem::filesystem_error as well; code().message() leaves out the paths that
    // its what() may hold.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return "文件或系统操作失败（" + system->code().message() + "）";
    }
    return std::string("下载出错（") + error.what() + "）";
}

}  // namespace

std::filesystem::path download_lock_file(const std::filesystem::path& dest) {
    auto name = dest.filename();
    name += DOWNLOAD_LOCK_SUFFIX;
    return dest.parent_path() / name;
}

std::filesystem::path unpack_lock_file(const std::filesystem::path& extract_to) {
    return extract_to / UNPACK_LOCK_NAME;
}

std::vector<std::string> address_list(const std::string& url, const std::vector<std::string>& fallback_urls) {
    // The primary address goes in even if empty, so the list has at least one entry. With url A
    // and fallbacks "", A, B, B the result is A, B, B.
    std::vector<std::string> addresses{url};
    for (const std::string& fallback : fallback_urls) {
        if (!fallback.empty() && fallback != url) {
            addresses.push_back(fallback);
        }
    }
    return addresses;
}

// --- worker count ------------------------------------------------------------

void DownloadManager::WorkerCount::started() {
    std::lock_guard lock(_lock);
    ++_running;
}

void DownloadManager::WorkerCount::finished() {
    std::lock_guard lock(_lock);
    --_running;
    _changed.notify_all();
}

void DownloadManager::WorkerCount::wait_for_none() {
    std::unique_lock lock(_lock);
    _changed.wait(lock, [this] { return _running == 0; });
}

// --- commands ----------------------------------------------------------------

DownloadManager::DownloadManager(ProgressCallback on_progress, StatusCallback on_status, TransferLimits limits)
    : _on_progress(std::move(on_progress)), _on_status(std::move(on_status)), _limits(limits) {}

bool DownloadManager::WorkerCount::wait_for_none(std::chrono::milliseconds bound) {
    std::unique_lock lock(_lock);
    // On a timeout this returns the predicate's value, so false means that workers are still
    // running.
    return _changed.wait_for(lock, bound, [this] { return _running == 0; });
}

DownloadManager::~DownloadManager() {
    // Waits without a limit, even after a shut_down() that ran out of time; workers use `this`
    // until they end.
    stop();
}

void DownloadManager::stop() {
    _cancel_all();
    _workers->wait_for_none();
}

bool DownloadManager::shut_down(std::chrono::milliseconds bound) {
    _cancel_all();
    return _workers->wait_for_none(bound);
}

void DownloadManager::_cancel_all() {
    // Raised before taking _lock, and never lowered. submit() checks it under the same lock, so a
    // new task is either in _tasks for the loop below or is canceled by submit() itself.
    _closing.store(true);
    std::lock_guard lock(_lock);
    for (const auto& [id, task] : _tasks) {
        task->request_cancel();
    }
}

std::shared_ptr<DownloadTask> DownloadManager::submit(const std::string& task_id, const std::string& url,
                                                      const std::filesystem::path& dest, const SubmitOptions& options) {
    std::shared_ptr<DownloadTask> task;
    {
        std::lock_guard lock(_lock);
        auto slot =
            std::find_if(_tasks.begin(), _tasks.end(), [&](const auto& entry) { return entry.first == task_id; });
        if (slot != _tasks.end() && is_active(slot->second->status())) {
            // For an active task the new address, destination and other options are ignored.
            slot->second->set_speed_limit_bps(options.speed_limit_bps);
            return slot->second;
        }
        if (dest.has_parent_path()) {
            // Done before _tasks changes: if this throws, an earlier task of the same id stays
            // listed.
            std::filesystem::create_directories(dest.parent_path());
        }
        task = std::make_shared<DownloadTask>(task_id, url, dest, options.speed_limit_bps, options.kind, options.title);
        if (_closing.load()) {
            task->request_cancel();  // the run is ending: the worker stops at its first check
        }
        if (slot != _tasks.end()) {
            // Reusing the slot keeps the id's place in first-submission order. The old task lives
            // on while someone holds its pointer.
            slot->second = task;
        } else {
            _tasks.emplace_back(task_id, task);
        }
    }
    // Outside the lock: if the thread cannot start, this calls the status listener, which would
    // deadlock on the non-recursive _lock if it called get().
    _start_worker(task, options);
    return task;
}

std::shared_ptr<DownloadTask> DownloadManager::get(const std::string& task_id) const {
    std::lock_guard lock(_lock);
    for (const auto& [id, task] : _tasks) {
        if (id == task_id) {
            return task;
        }
    }
    return nullptr;
}

void DownloadManager::cancel(const std::string& task_id) {
    if (auto task = get(task_id)) {
        // Only a request: the state turns to CANCELED when the worker notices it. An unknown id is
        // ignored.
        task->request_cancel();
    }
}

Json DownloadManager::list_active() const {
    std::lock_guard lock(_lock);
    Json snapshots = Json::array();
    // Finished, failed and canceled tasks are included; running_tasks() is the one that filters.
    for (const auto& [id, task] : _tasks) {
        snapshots.push_back(snapshot_of(*task));
    }
    return snapshots;
}

std::vector<std::shared_ptr<DownloadTask>> DownloadManager::running_tasks() const {
    std::lock_guard lock(_lock);
    std::vector<std::shared_ptr<DownloadTask>> running;
    for (const auto& [id, task] : _tasks) {
        if (is_active(task->status())) {
            running.push_back(task);
        }
    }
    return running;
}

// --- worker --------------------------------------------------------------------

void DownloadManager::_start_worker(const std::shared_ptr<DownloadTask>& task, const SubmitOptions& options) {
    // Counted before the thread exists, so a wait that starts before the thread first runs still
    // includes it.
    _workers->started();
    try {
        // The worker holds the task and the count itself; the manager's destructor
        // waits for the count, so `this` outlives every worker.
        std::thread([this, task, options, workers = _workers] {
            platform::name_current_thread(THREAD_PREFIX + task->task_id());
            _run(*task, options);
            // Last, and through the worker's own pointer: once the count reaches zero the manager
            // may be destroyed.
            workers->finished();
        }).detach();
    } catch (const std::system_error& error) {
        // No worker exists to do this, and a count left too high would block stop() forever.
        // FAILED also frees the id for a new submit().
        _workers->finished();
        logger::channel(logger::DOWNLOADER_CHANNEL)->error("任务 {} 失败：{}", task->task_id(), error.what());
        _mark(*task, TaskStatus::FAILED, std::string("无法启动下载线程"));
    }
}

void DownloadManager::_run(DownloadTask& task, const SubmitOptions& options) noexcept {
    // An exception leaving a thread's function would end the process, so both handlers turn it
    // into a FAILED state.
    try {
        _run_pipeline(task, options);
    } catch (const std::exception& error) {
        const std::string text = failure_text(error);
        logger::channel(logger::DOWNLOADER_CHANNEL)->error("任务 {} 失败：{}", task.task_id(), text);
        _mark(task, TaskStatus::FAILED, text);
    } catch (...) {
        logger::channel(logger::DOWNLOADER_CHANNEL)->error("任务 {} 失败：{}", task.task_id(), "未知错误");
        _mark(task, TaskStatus::FAILED, std::string("未知错误"));
    }
}

void DownloadManager::_run_pipeline(DownloadTask& task, const SubmitOptions& options) {
    // Held until the download has been placed or unpacked: an earlier task that
    // shares the file may still be closing it.
    const auto file_lock = PathLock::acquire(task.dest(), task.cancel_flag());
    // No lock means the task was canceled while waiting for its turn.
    if (!file_lock) {
        _mark(task, TaskStatus::CANCELED, std::string(CANCELED_TEXT));
        return;
    }
    // Taken after the in-process turn, so only another launcher can be holding it.
    const auto other_launchers = lock_against_other_launchers(download_lock_file(task.dest()));
    if (!_transfer_with_fallbacks(task, address_list(task.url(), options.fallback_urls))) {
        return;
    }
    // Read before placing: placing removes the download and its record.
    const auto served = options.after_placed ? read_record(task.dest()) : std::nullopt;

    const auto log = logger::channel(logger::DOWNLOADER_CHANNEL);
    if (options.store_to) {
        log->debug("任务 {} 校验资源格式并落盘 -> {}", task.task_id(), options.store_to->string());
        if (!finalize_resource(task, *options.store_to, options.accept_ext)) {
            _mark(task, TaskStatus::CANCELED, std::string(CANCELED_TEXT));
            return;
        }
    } else if (options.extract_to) {
        if (task.cancel_requested()) {
            _mark(task, TaskStatus::CANCELED, std::string(CANCELED_TEXT));
            return;
        }
        // The lock file lies inside this folder, so the folder has to exist first.
        std::filesystem::create_directories(*options.extract_to);
        const auto unpacking = lock_against_other_launchers(unpack_lock_file(*options.extract_to));
        // EXTRACTING is announced only once the folder's lock is held; a refused task goes to
        // FAILED without it.
        _mark(task, TaskStatus::EXTRACTING, std::nullopt);
        log->debug("任务 {} 解压到 {}", task.task_id(), options.extract_to->string());
        extract_game_archive(task, *options.extract_to, _closing);
    }
    if (options.store_to && options.after_placed) {
        options.after_placed(served);
    }
    // Both download locks are still held here and are released on return. With neither store_to
    // nor extract_to the file simply stays at dest.
    _mark(task, TaskStatus::COMPLETED, std::nullopt);
    log->info("任务 {} 完成（{}）", task.task_id(), platform::path_to_utf8(task.dest()));
}

bool DownloadManager::_transfer_with_fallbacks(DownloadTask& task, const std::vector<std::string>& addresses) {
    const auto log = logger::channel(logger::DOWNLOADER_CHANNEL);
    const TransferHooks hooks{
        [this, &task](TaskStatus status, const std::optional<std::string>& error) { _mark(task, status, error); },
        [this, &task](long long downloaded, long long total) { _report(task, downloaded, total); },
    };
    for (size_t number = 1; number <= addresses.size(); ++number) {
        const std::string& address = addresses[number - 1];
        // Checked before each address, so a cancel that arrives during a failing attempt does not
        // start the next.
        if (task.cancel_requested()) {
            _mark(task, TaskStatus::CANCELED, std::string(CANCELED_TEXT));
            return false;
        }
        log->debug("任务 {} 开始下载：{}", task.task_id(), address);
        try {
            // An outcome that is returned ends the loop, finished or not; only an exception moves
            // on to the next address.
            return transfer_one(task, address, _limits, hooks) == TransferOutcome::FINISHED;
        } catch (const std::exception& error) {
            log->warn("任务 {} 下载失败（链路 {}/{}）：{}", task.task_id(), number, addresses.size(), error.what());
            if (number == addresses.size()) {
                // The bare rethrow keeps the exception's type, which failure_text() uses to choose
                // the text.
                throw;
            }
        }
    }
    return false;  // not reached: the list holds the primary address
}

void DownloadManager::_mark(DownloadTask& task, TaskStatus status, const std::optional<std::string>& error) noexcept {
    // Set before the listener runs, so one that looks the task up sees the new status. During
    // shutdown the state is still recorded.
    task.set_state(status, error);
    if (_closing.load()) {
        return;  // the owner is going away; nobody is listening
    }
    try {
        _on_status(task.task_id(), status_text(status), error);
    } catch (...) {
        // A failing listener must not stop the download.
    }
}

void DownloadManager::_report(const DownloadTask& task, long long downloaded, long long total) {
    if (!_closing.load()) {
        _on_progress(task.task_id(), downloaded, total);
    }
}

}  // namespace tolvane
