// Download commands and the relays that turn download reports into page events.
#include <cmath>
#include <memory>
#include <stdexcept>

#include "backend/bridge/bridge.h"
#include "backend/bridge/download_rules.h"
#include "backend/bridge/page_results.h"
#include "backend/common/text.h"
#include "backend/config/config.h"
#include "backend/downloader/download_error.h"
#include "backend/downloader/download_manager.h"
#include "backend/launcher/game_launcher.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

// Starts with neither "mod_" nor "map_", so resource_kind_of_task finds no resource for this id
// and a finished game download gives the toast without an installed-list announcement.
constexpr const char* GAME_TASK_ID = "game_install";
constexpr const char* GAME_ARCHIVE = "kel.zip";
constexpr const char* GAME_KIND = "game";
constexpr const char* GAME_TITLE = "游戏";

struct ResourceTarget {
    const char* kind;
    const char* extension;
    const char* task_prefix;
};
// Adding a kind means a row here and one in KIND_RULES of the installed commands, which keep their
// own table of the same kinds and extensions.
constexpr ResourceTarget RESOURCE_KINDS[] = {
    {"mod", ".rwmod", "mod_"},
    {"map", ".tmx", "map_"},
};

// The kind comes as untyped JSON, and get<std::string>() throws on anything but text, so the type
// is tested first. The match is exact: "mod" finds its row, "Mod" gives null.
const ResourceTarget* resource_kind_named(const Json& kind) {
    if (!kind.is_string()) {
        return nullptr;
    }
    for (const auto& candidate : RESOURCE_KINDS) {
        if (kind.get<std::string>() == candidate.kind) {
            return &candidate;
        }
    }
    return nullptr;
}

// Recovers the kind from the id alone, so it works even when the manager no longer holds the task:
// "map_x" gives the map row.
const ResourceTarget* resource_kind_of_task(const std::string& task_id) {
    for (const auto& candidate : RESOURCE_KINDS) {
        if (task_id.starts_with(candidate.task_prefix)) {
            return &candidate;
        }
    }
    return nullptr;
}

// One step of a relay: a failure (a page that misses one event) stops only this step,
// since a relay that threw would fail the download that reports through it.
template <typename Step>
void isolated_step(Step&& step) noexcept {
    // The function is noexcept, so an exception that got out would end the process. That is why
    // the catch takes every type and not just std::exception.
    try {
        step();
    } catch (...) {
    }
}

// A missing or wrongly typed setting reads as empty text instead of throwing, so callers cannot
// tell "not set" from "set to nothing".
std::string text_setting(const Config& config, const char* key) {
    const Json value = config.get(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The task's kind and title after the other members of a download event; empty
// for a task the manager no longer knows.
void add_task_names(Json& detail, const std::shared_ptr<DownloadTask>& task) {
    // Both members are written either way, so the page finds the same event shape with or without
    // a task.
    detail["kind"] = task ? task->kind() : std::string();
    detail["title"] = task ? task->title() : std::string();
}

}  // namespace

std::string Bridge::install_game() {
    const fs::path game_dir = _current_launcher()->game_dir();
    // The return value is a bare task id with no room for a failure, so this leaves as an
    // exception, where download_resource returns a failed result for the same case.
    if (game_dir.empty()) {
        throw std::runtime_error(NO_INSTALL_FOLDER);
    }
    const std::string primary = text_setting(*_config, "game_download_primary");
    logger::channel(logger::BRIDGE_CHANNEL)->info("开始下载游戏本体：{}", primary);

    // The archive waits under the parent that parent_of_install_folder gives, apart from game_dir,
    // which is the extraction target. Resource downloads use a temp folder inside game_dir
    // instead.
    const fs::path temp_folder = parent_of_install_folder(game_dir) / TEMP_FOLDER;
    fs::create_directories(temp_folder);

    SubmitOptions options;
    options.fallback_urls = {text_setting(*_config, "game_download_backup")};
    options.extract_to = game_dir;
    options.speed_limit_bps = speed_limit_from_setting(_config->get("download_speed_limit_kbps"));
    options.kind = GAME_KIND;
    options.title = GAME_TITLE;
    _downloader->submit(GAME_TASK_ID, primary, temp_folder / GAME_ARCHIVE, options);
    return GAME_TASK_ID;
}

Json Bridge::download_resource(const Json& kind, const Json& title, const Json& downurl) {
    const ResourceTarget* resource = resource_kind_named(kind);
    if (!resource) {
        return failed_result("未知资源类型");
    }
    if (!downurl.is_string() || downurl.get<std::string>().empty()) {
        return failed_result("缺少下载链接");
    }
    // Guards the get<std::string>() below. Unlike the two checks above it throws, and it tests
    // only the type: an empty title passes.
    if (!title.is_string()) {
        throw std::invalid_argument("资源标题不是文本");
    }
    // One launcher for the whole command: a settings change meanwhile must not split
    // the download between two game folders.
    const auto launcher = _current_launcher();
    if (launcher->game_dir().empty()) {
        return failed_result(NO_INSTALL_FOLDER);
    }
    const std::string title_text = title.get<std::string>();
    const std::string address = downurl.get<std::string>();
    // The sanitized name is used for everything on disk, while the raw title is kept for the task
    // id, the download list and the install record.
    const std::string folder = _sanitize_folder_name(title_text);
    const fs::path root = _resource_root(*launcher, resource->kind);
    // The extension is joined as text before the conversion, so a mod with folder "Tanks" lands at
    // root/Tanks.rwmod.
    const fs::path target = root / platform::path_from_utf8(folder + resource->extension);

    std::error_code ignored;
    // symlink_status does not follow links, so even a link with a missing target counts as
    // installed. An unpacked folder with the bare name counts too. A path that cannot be queried
    // counts as absent, since the error code replaces a throw.
    if (fs::exists(fs::symlink_status(target, ignored)) ||
        fs::is_directory(root / platform::path_from_utf8(folder), ignored)) {
        Json result = failed_result("已存在：" + folder);
        // Lets the caller tell this refusal from the other failed results.
        result["installed"] = true;
        return result;
    }

    logger::channel(logger::BRIDGE_CHANNEL)
        ->info("开始下载{}：{} -> {}", resource->kind, title_text, platform::path_to_utf8(target));
    SubmitOptions options;
    options.speed_limit_bps = speed_limit_from_setting(_config->get("download_speed_limit_kbps"));
    options.store_to = target;
    options.accept_ext = resource->extension;
    options.kind = resource->kind;
    options.title = title_text;
    // The hook gets the same root that target was built from, so the record and the placed file
    // agree even if the settings change during the transfer.
    options.after_placed = _recording_install(resource->kind, folder, title_text, address, root);

    const fs::path temp_folder = launcher->game_dir() / TEMP_FOLDER;
    fs::create_directories(temp_folder);

    // update_resource builds its ids with the same function from the recorded title and an
    // address, so an install and an update with equal values share one id.
    const std::string task_id = resource_task_id(resource->kind, title_text, address);
    _downloader->submit(task_id, address, temp_folder / platform::path_from_utf8(folder + RESOURCE_DOWNLOAD_SUFFIX),
                        options);

    Json result = Json::object();
    result["ok"] = true;
    result["task_id"] = task_id;
    result["folder"] = folder;
    return result;
}

void Bridge::cancel_download(const Json& task_id) {
    // Anything but text is ignored without an error, as there is no result to report it in.
    if (task_id.is_string()) {
        _downloader->cancel(task_id.get<std::string>());
    }
}

Json Bridge::get_downloads() {
    return _downloader->list_active();
}

// Runs on a download thread; must never throw, or the transfer would fail.
void Bridge::_dispatch_progress(const std::string& task_id, long long downloaded, long long total) {
    // Progress without a window is dropped, not kept for later.
    if (!_window) {
        return;
    }
    isolated_step([&] {
        const auto task = _downloader->get(task_id);
        const double speed = task ? task->speed_bps() : 0.0;
        Json detail = Json::object();
        detail["task_id"] = task_id;
        detail["downloaded"] = downloaded;
        detail["total"] = total;
        // JSON has no form for infinity or NaN, so such a speed is sent as 0.0.
        detail["speed"] = std::isfinite(speed) ? speed : 0.0;
        add_task_names(detail, task);
        _send_event(EVT_PROGRESS, detail);
    });
}

// Runs on a download thread. Each step may fail on its own without stopping the next.
void Bridge::_dispatch_status(const std::string& task_id, const std::string& status,
                              const std::optional<std::string>& error) {
    // For a finished resource the order is the installed-list change, the toast, then the status
    // event. The game's id matches no resource and skips the first.
    if (status == "completed") {
        if (const ResourceTarget* resource = resource_kind_of_task(task_id)) {
            isolated_step([&] { _announce_installed_change(resource->kind, task_id); });
        }
        isolated_step([&] { _toast("下载完成", "success"); });
    }
    if (status == "failed") {
        isolated_step([&] {
            const std::string text = error.value_or("");
            // A refusal goes to _dispatch_blocked in place of the toast, so the user gets one
            // message, not two. A failure with no error text that is no refusal is shown as
            // "下载失败：未知错误".
            if (const auto refusal = refusal_message(text)) {
                _dispatch_blocked(*refusal);
            } else {
                _toast("下载失败：" + (text.empty() ? std::string("未知错误") : text), "error");
            }
        });
    }
    // Sent for every status, not just the two handled above, and after their steps.
    isolated_step([&] {
        Json detail = Json::object();
        detail["task_id"] = task_id;
        detail["status"] = status;
        // A missing error becomes null, which the page can tell from an error with empty text.
        detail["error"] = error ? Json(*error) : Json(nullptr);
        add_task_names(detail, _downloader->get(task_id));
        _send_event(EVT_STATUS, detail);
    });
}

}  // namespace tolvane
