// The installed view's commands: details, update checks and updates, and mods and
// maps installed from a file on disk.
#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "backend/bridge/bridge.h"
#include "backend/bridge/download_rules.h"
#include "backend/bridge/page_results.h"
#include "backend/bridge/window.h"
#include "backend/common/text.h"
#include "backend/config/config.h"
#include "backend/downloader/download_error.h"
#include "backend/downloader/download_manager.h"
#include "backend/downloader/post_download.h"
#include "backend/installed/dropped_files.h"
#include "backend/installed/installed_resources.h"
#include "backend/installed/map_previews.h"
#include "backend/launcher/game_launcher.h"
#include "backend/logger/logger.h"
#include "backend/varnhold_api/varnhold_api.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

// Accepted for both kinds next to the kind's own extension, in the file dialog as well as in
// _install_file.
constexpr const char* ZIP_EXTENSION = ".zip";
// Where an update is placed before it replaces the installed one, and where a
// file from disk is copied before it is finalised like a download.
constexpr const char* UPDATE_STAGE_SUFFIX = ".update";
constexpr const char* LOCAL_COPY_SUFFIX = ".local";

struct KindRule {
    const char* kind;
    const char* extension;
    const char* filter_label;
};
// The kind texts also serve as store keys and as the start of local task ids, so changing one
// would cut off the records already written under it.
constexpr KindRule KIND_RULES[] = {
    {"mod", ".rwmod", "模组 (*.rwmod, *.zip)"},
    {"map", ".tmx", "地图 (*.tmx, *.zip)"},
};

// The result points into the static table, so it stays valid and needs no freeing. Null means the
// kind was not text or matched no row exactly.
const KindRule* rule_for(const Json& kind) {
    if (!kind.is_string()) {
        return nullptr;
    }
    for (const KindRule& rule : KIND_RULES) {
        if (kind.get<std::string>() == rule.kind) {
            return &rule;
        }
    }
    return nullptr;
}

// Texts that name one entry of a resource root, never a path.
bool is_plain_name(const std::string& name) {
    // The explicit length 4 keeps the NUL character in the set; without it the view would stop
    // before it. "Tanks" and "..a" pass, while "", "..", "a/b" and "C:x" are refused.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

// Gives the same message and "installed" flag as download_resource does, so the page can treat
// both ways of installing alike.
Json refused_as_installed(const std::string& name) {
    Json result = failed_result("已存在：" + name);
    result["installed"] = true;
    return result;
}

// Looks for the packed file, name plus extension, and for an unpacked folder with the bare name.
// Links are not followed for the file, so a broken link still blocks the name. A failed query
// counts as not installed.
bool is_installed_at(const fs::path& root, const std::string& name, const char* extension) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(root / platform::path_from_utf8(name + extension), ignored)) ||
           fs::is_directory(root / platform::path_from_utf8(name), ignored);
}

// The user text of a failed finalisation: a refusal without its marker.
std::string finalisation_text(const std::string& error) {
    return refusal_message(error).value_or(error);
}

}  // namespace

Json Bridge::list_installed_details(const Json& kind) {
    // Here every value other than "mod", even one that is not text, is read as "map"; the other
    // commands refuse an unknown kind through rule_for.
    const std::string kind_text = kind.is_string() && kind.get<std::string>() == "mod" ? "mod" : "map";
    const Json names = list_installed(kind_text);
    const auto launcher = _current_launcher();
    // Without a game folder the details are still asked for, with an empty root, instead of
    // failing the command.
    const fs::path root = launcher->game_dir().empty() ? fs::path() : _resource_root(*launcher, kind_text);
    return _resources->details(kind_text, names.get<std::vector<std::string>>(), root);
}

Json Bridge::check_resource_updates(const Json& kind) {
    const KindRule* rule = rule_for(kind);
    if (!rule) {
        return failed_result(UNKNOWN_KIND);
    }
    // The kind is a const char*, so it is wrapped in a string to compare text and not addresses.
    const bool mods = std::string(rule->kind) == "mod";
    const SiteSearch search = [this, mods](const std::string& title) {
        return mods ? _api->search_mods(title, 1) : _api->search_maps(title, 1);
    };
    // Read once and copied into both the probe and the check limits, so one check works under one
    // set of limits.
    const TransferLimits limits = _downloader->limits();
    const DownloadProbe probe = [limits](const std::string& url, Deadline deadline) {
        return probe_download(url, limits, deadline);
    };
    CheckLimits check_limits;
    check_limits.transfer = limits;
    Json result = ok_result();
    result["results"] = _resources->check(rule->kind, search, probe, check_limits);
    return result;
}

Json Bridge::update_resource(const Json& kind, const Json& name_arg) {
    const KindRule* rule = rule_for(kind);
    if (!rule) {
        return failed_result(UNKNOWN_KIND);
    }
    // The name is joined into paths below, one of which remove_all clears. It therefore has to
    // name a single entry, or the removal could reach outside the temp folder.
    if (!name_arg.is_string() || !is_plain_name(name_arg.get<std::string>())) {
        return failed_result("无效的资源名称");
    }
    const std::string name = name_arg.get<std::string>();
    const auto record = _resources->store().find(rule->kind, name);
    // Resources installed from a file are recorded with ORIGIN_FILE and an empty address, and
    // hand-placed ones may have no record, so neither has a source to update from.
    if (!record || record->origin != ORIGIN_SITE || record->downurl.empty()) {
        return failed_result("「" + name + "」不是从网站安装的，无法更新");
    }
    const auto launcher = _current_launcher();
    if (launcher->game_dir().empty()) {
        return failed_result(NO_INSTALL_FOLDER);
    }
    const auto verdict = _resources->verdict(rule->kind, name);
    // An address found by an update check wins over the recorded one. With "a" on record and "b"
    // in the verdict, "b" is downloaded and then recorded; with no verdict, or one without an
    // address, "a" is fetched again.
    const std::string downurl = verdict && !verdict->downurl.empty() ? verdict->downurl : record->downurl;
    const std::string task_id = resource_task_id(rule->kind, record->title, downurl);
    const fs::path temp_folder = launcher->game_dir() / TEMP_FOLDER;
    const fs::path stage = temp_folder / platform::path_from_utf8(name + UPDATE_STAGE_SUFFIX);
    const fs::path root = _resource_root(*launcher, rule->kind);

    // The stage is cleared only when this task is not active, because clearing it under a running
    // update would delete the files that update is placing. The request still goes on to submit
    // with the same id.
    const auto running = _downloader->get(task_id);
    if (!running || !is_active(running->status())) {
        std::error_code error;
        fs::remove_all(stage, error);  // what an earlier, failed update left
        // Created only after a successful removal, so that the first error is the one reported. A
        // stage that did not exist is no error for remove_all.
        if (!error) {
            fs::create_directories(stage, error);
        }
        if (error) {
            return failed_result("无法准备更新文件夹：" + error.message());
        }
    }
    logger::channel(logger::BRIDGE_CHANNEL)->info("开始更新{}：{} <- {}", rule->kind, name, downurl);
    SubmitOptions options;
    options.speed_limit_bps = speed_limit_from_setting(_config->get("download_speed_limit_kbps"));
    // Placed in the stage and not in root, so the installed version stays untouched until the
    // download has been finalised and swapped in.
    options.store_to = stage / platform::path_from_utf8(name + rule->extension);
    options.accept_ext = rule->extension;
    options.kind = rule->kind;  // the download list names the update as it named the install
    options.title = record->title;
    const std::string kind_text = rule->kind;
    const std::string title = record->title;
    // Everything is captured by value, since the hook may run after this method has returned. The
    // bridge itself is held by pointer and must outlive the download.
    options.after_placed = [this, kind_text, name, title, downurl, stage, root](const auto& served) {
        // The swap comes first and its exceptions are let through: if it throws, the stage is not
        // removed and the old record stays, matching a version that was not replaced. The next
        // update attempt clears the leftover stage.
        swap_into_place(stage, root, entries_named(root, name, kind_text == "map"));
        std::error_code ignored;
        fs::remove_all(stage, ignored);
        // By now the new files are in place, so a record that cannot be written is logged and does
        // not fail the update.
        try {
            _resources->record_install(kind_text, name, {title, downurl, ORIGIN_SITE}, served, root);
        } catch (const std::exception& error) {
            logger::channel(logger::BRIDGE_CHANNEL)->warn("无法记录更新「{}」：{}", name, error.what());
        }
    };
    // The download file has the same name pattern and folder as in download_resource; only the
    // stage is particular to updates.
    _downloader->submit(task_id, downurl, temp_folder / platform::path_from_utf8(name + RESOURCE_DOWNLOAD_SUFFIX),
                        options);
    Json result = ok_result();
    result["task_id"] = task_id;
    result["folder"] = name;
    return result;
}

Json Bridge::install_local_resource(const Json& kind) {
    const KindRule* rule = rule_for(kind);
    if (!rule) {
        return failed_result(UNKNOWN_KIND);
    }
    if (!_window) {
        return failed_result("窗口尚未就绪，无法打开文件选择框");
    }
    const std::vector<FileFilter> filters = {
        {rule->filter_label, {std::string("*") + rule->extension, std::string("*") + ZIP_EXTENSION}},
    };
    std::vector<std::string> chosen;
    try {
        chosen = _window->open_file_dialog(filters);
    } catch (const std::exception& error) {
        return failed_result(std::string("无法打开文件选择框：") + error.what());
    }
    // Closing the dialog without a choice is a success marked "canceled", so the page need not
    // show an error.
    if (chosen.empty()) {
        Json result = ok_result();
        result["canceled"] = true;
        return result;
    }
    // Only the first chosen file is installed, even if the dialog returns more.
    return _install_file(rule->kind, platform::path_from_utf8(chosen.front()));
}

Json Bridge::install_dropped_files(const Json& screen_kind) {
    if (!_window) {
        return failed_result("窗口尚未就绪，无法接收拖入的文件");
    }
    std::vector<std::string> dropped;
    try {
        dropped = _window->take_dropped_files();
    } catch (const std::exception& error) {
        return failed_result(std::string("无法读取拖入的文件：") + error.what());
    }
    if (dropped.empty()) {
        return failed_result("没有拖入的文件");
    }
    // A screen kind that is not text becomes empty text, and the decision is then made without a
    // screen.
    const std::string screen = screen_kind.is_string() ? screen_kind.get<std::string>() : "";
    // Caps one drop and reports the rest as left_out. If the limit were 10, a drop of 12 would
    // install from the first 10 and report 2.
    const size_t taken = std::min(dropped.size(), MAX_DROPPED_FILES);
    Json files = Json::array();
    for (size_t index = 0; index < taken; ++index) {
        const fs::path file = platform::path_from_utf8(dropped[index]);
        const std::string file_name = platform::path_to_utf8(file.filename());
        std::error_code ignored;
        // The folder test is made here because the decision gets only the file's name, which
        // cannot show whether it is a folder.
        const DropDecision decision = decide_dropped_file(file_name, fs::is_directory(file, ignored), screen);
        // A refused or failed file fills its own entry and the loop goes on. The command as a
        // whole still returns ok, so the page has to read each entry to learn what was installed.
        Json outcome = decision.kind.empty() ? failed_result(decision.refusal) : _install_file(decision.kind, file);
        outcome["file"] = file_name;
        // A refused file gets no "kind" member, as none was decided for it.
        if (!decision.kind.empty()) {
            outcome["kind"] = decision.kind;
        }
        files.push_back(std::move(outcome));
    }
    Json result = ok_result();
    result["files"] = std::move(files);
    result["left_out"] = dropped.size() - taken;
    return result;
}

Json Bridge::_install_file(const std::string& kind, const fs::path& file) {
    // The rule is used below without a null test, so kind must be one of the table's texts, "mod"
    // or "map".
    const KindRule* rule = rule_for(kind);
    const std::string file_name = platform::path_to_utf8(file.filename());
    std::error_code error;
    // Turns away missing files and folders. The test follows links, so a link to a regular file is
    // accepted.
    if (!fs::is_regular_file(file, error)) {
        return failed_result("找不到文件：" + platform::path_to_utf8(file));
    }
    const std::string extension = name_extension(file_name);
    if (extension != rule->extension && extension != ZIP_EXTENSION) {
        return failed_result(std::string("文件格式不正确（应为 ") + rule->extension + " 或 .zip）：" + file_name);
    }
    const auto launcher = _current_launcher();
    if (launcher->game_dir().empty()) {
        return failed_result(NO_INSTALL_FOLDER);
    }
    // "Tanks.rwmod" and "Tanks.zip" both give the name "Tanks", so the second one is refused once
    // the first is installed.
    const std::string name = _sanitize_folder_name(without_last_extension(file_name));
    const fs::path root = _resource_root(*launcher, kind);
    if (is_installed_at(root, name, rule->extension)) {
        return refused_as_installed(name);
    }
    // Finalised from a copy, as a download would be: finalising moves or deletes its
    // input, and the user's own file stays where it is.
    const fs::path copy = launcher->game_dir() / TEMP_FOLDER / platform::path_from_utf8(name + LOCAL_COPY_SUFFIX);
    try {
        fs::create_directories(copy.parent_path());
        platform::copy_file_with_times(file, copy, error);
        if (error) {
            return failed_result("无法读取文件：" + error.message());
        }
        // The address stands for the file's name, whose extension the single-file check reads.
        std::string address = file_name;
        // In an address these two characters end the path, and the extension after them would be
        // lost: "a#1.rwmod" is passed as "a_1.rwmod". Only the address changes, not the installed
        // name or the recorded title.
        for (char& c : address) {
            if (c == '?' || c == '#') c = '_';
        }
        // This task is never submitted to the downloader; it only carries the address and the
        // copy's path into finalize_resource.
        const DownloadTask task(kind + "_local", address, copy, 0.0);
        finalize_resource(task, root / platform::path_from_utf8(name + rule->extension), rule->extension);
    } catch (const std::exception& failure) {
        // The error code form does not throw, so a copy that cannot be removed does not hide the
        // real failure.
        fs::remove(copy, error);
        return failed_result(finalisation_text(failure.what()));
    }
    try {
        // The empty address and ORIGIN_FILE are what make update_resource refuse this resource
        // later, and nullopt says that no download served it.
        _resources->record_install(kind, name, {without_last_extension(file_name), "", ORIGIN_FILE}, std::nullopt,
                                   root);
    } catch (const std::exception& failure) {
        logger::channel(logger::BRIDGE_CHANNEL)->warn("无法记录安装「{}」：{}", name, failure.what());
    }
    logger::channel(logger::BRIDGE_CHANNEL)->info("已从文件安装{}：{} -> {}", kind, platform::path_to_utf8(file), name);
    // Sent after the record attempt, so a page that reloads the list on this event can already
    // find the record. No download took place, hence the null task id.
    _announce_installed_change(kind, nullptr);
    _toast("安装完成：" + name, "success");
    Json result = ok_result();
    result["folder"] = name;
    return result;
}

std::optional<fs::path> installed_map_preview(const Bridge& bridge, const std::string& name) {
    const auto launcher = bridge._current_launcher();
    // With no game folder there is no map root to search, so the answer is "no preview" and not an
    // error.
    if (launcher->game_dir().empty()) {
        return std::nullopt;
    }
    return map_preview_file(Bridge::_resource_root(*launcher, "map"), name);
}

std::function<void(const std::optional<DownloadRecord>&)> Bridge::_recording_install(const std::string& kind,
                                                                                     const std::string& name,
                                                                                     const std::string& title,
                                                                                     const std::string& downurl,
                                                                                     const fs::path& root) {
    // The texts and the root are copied because the hook is called later, when the caller's
    // references may be gone. The captured bridge pointer must stay valid until then.
    return [this, kind, name, title, downurl, root](const std::optional<DownloadRecord>& served) {
        // The mod is in place whatever happens here: a missing record only makes it "manual".
        try {
            // ORIGIN_SITE together with the address is what later allows update_resource to update
            // this entry.
            _resources->record_install(kind, name, {title, downurl, ORIGIN_SITE}, served, root);
        } catch (const std::exception& error) {
            logger::channel(logger::BRIDGE_CHANNEL)->warn("无法记录安装「{}」：{}", name, error.what());
        }
    };
}

}  // namespace tolvane
