// Bridge construction, page events, settings and window commands.
#include "backend/bridge/bridge.h"

#include "backend/bridge/page_results.h"
#include "backend/bridge/window.h"
#include "backend/common/text.h"
#include "backend/config/config.h"
#include "backend/downloader/download_manager.h"
#include "backend/game_watch/game_watch.h"
#include "backend/installed/installed_resources.h"
#include "backend/launcher/game_launcher.h"
#include "backend/launcher/install_folder.h"
#include "backend/logger/logger.h"
#include "backend/varnhold_api/varnhold_api.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

// Keys whose objects are merged one level deep into the stored ones.
constexpr const char* MERGED_KEYS[] = {"window", "appearance"};
// Keys that decide where the game is; changing either rebuilds the launcher.
constexpr const char* LAUNCHER_KEYS[] = {"game_install_path", "game_exe_name"};

// Recursion is needed because `dump` offers either compact text without spaces or indented text
// over several lines. Here {"a":[1,2]} comes out as {"a": [1, 2]}, still on one line.
void append_payload(const Json& value, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            // Wrapping the key in Json makes `dump` quote and escape it. The `replace` handler
            // writes U+FFFD for invalid UTF-8, where the default handler would throw and lose the
            // whole event.
            out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ": ";
            append_payload(member, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append_payload(element, out);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// The search site's root: config.json may name the real site or a mirror.
std::string site_root_from(const Config& config) {
    const Json configured = config.get("resource_site_url");
    if (configured.is_string()) {
        std::string root = trim_whitespace(configured.get<std::string>());
        while (root.ends_with('/')) {
            root.pop_back();
        }
        if (!root.empty()) {
            return root;
        }
    }
    return DEFAULT_SITE_ROOT;
}

std::string text_or_empty(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::string _safe_js_payload(const Json& data) {
    std::string out;
    append_payload(data, out);
    return out;
}

void attach_window(Bridge& bridge, std::shared_ptr<Window> window) {
    bridge._window = std::move(window);
}

// `bound` applies to the download manager alone, and its answer is the one returned.
bool stop_background_work(Bridge& bridge, std::chrono::milliseconds bound) {
    bridge._api->stop();
    bridge._game_watch->stop();
    return bridge._downloader->shut_down(bound);
}

// The initialisers read the members `_config` and `_application_folder`, not the parameters, which
// have already been moved from. This relies on both being declared first in the class. The site
// root is read here once; update_config does not rebuild `_api`.
Bridge::Bridge(std::shared_ptr<Config> config, std::filesystem::path application_folder)
    : _config(std::move(config)),
      _application_folder(std::move(application_folder)),
      _resources(std::make_unique<InstalledResources>(_application_folder / RESOURCES_FILE)),
      _api(std::make_unique<VarnholdAPI>(DEFAULT_TIMEOUT, site_root_from(*_config))),
      _downloader(std::make_unique<DownloadManager>(
          [this](const std::string& id, long long downloaded, long long total) {
              // These callbacks hold a bare `this`, so they must have stopped before the bridge
              // goes; the destructor sees to that.
              _dispatch_progress(id, downloaded, total);
          },
          [this](const std::string& id, const std::string& status, const std::optional<std::string>& error) {
              _dispatch_status(id, status, error);
          })),
      _game_watch(std::make_unique<GameWatch>([this](bool others_running) { _on_game_ended(others_running); })) {
    // Fills `_launcher` before any command can run; callers of _current_launcher dereference the
    // result without a null check.
    _rebuild_launcher();
}

// Game watchers and download workers call back into the bridge, which asks the
// download manager for its tasks' names: stop them first, while every member they
// reach, the manager included, is still whole.
Bridge::~Bridge() {
    _game_watch->shut_down();
    _downloader->stop();
}

// --- page events -----------------------------------------------------------

void Bridge::_send_event(const std::string& name, const Json& detail) {
    // Events sent before attach_window are dropped, not queued.
    if (!_window) {
        return;
    }
    try {
        // `name` goes into a quoted script literal unescaped, so it must hold no quote or
        // backslash, as the EVT_ constants do. The detail is JSON, which a script reads as an
        // expression.
        _window->evaluate_script("window.dispatchEvent(new CustomEvent('" + name +
                                 "', {detail:" + _safe_js_payload(detail) + "}));");
    } catch (...) {
        // A page that is gone or not ready simply misses the event.
    }
}

void Bridge::_toast(const std::string& message, const std::string& kind) {
    Json detail = Json::object();
    detail["message"] = message;
    detail["kind"] = kind;
    _send_event(EVT_TOAST, detail);
}

void Bridge::_dispatch_blocked(const std::string& message) {
    Json detail = Json::object();
    detail["message"] = message;
    _send_event(EVT_BLOCKED, detail);
}

// --- settings --------------------------------------------------------------

Json Bridge::get_config() {
    return _config->all();
}

// With {"w":1,"h":2} stored under "window", an update of {"window":{"w":3}} stores {"w":3,"h":2}.
// The merge stops at that level: a nested object inside "window" is replaced whole.
void Bridge::update_config(const Json& updates) {
    if (!updates.is_object()) {
        return;
    }
    Json merged = updates;
    for (const char* key : MERGED_KEYS) {
        // A value that is not an object cannot be merged and goes to the config as the page sent
        // it.
        if (!updates.contains(key) || !updates[key].is_object()) {
            continue;
        }
        const Json stored = _config->get(key, Json::object());
        Json replacement = stored.is_object() ? stored : Json::object();
        for (const auto& [member, value] : updates[key].items()) {
            replacement[member] = value;
        }
        merged[key] = std::move(replacement);
    }
    // Must come before the launcher is rebuilt, since _rebuild_launcher reads the paths back from
    // `_config`.
    _config->update(merged);
    _config->save();

    // Tests whether a key is present, not whether its value differs, so sending the same path
    // again also rebuilds.
    bool names_launcher_key = false;
    for (const char* key : LAUNCHER_KEYS) {
        names_launcher_key = names_launcher_key || updates.contains(key);
    }
    if (names_launcher_key) {
        _rebuild_launcher();
        // Must follow the swap. If the epoch were raised first, _installed_cache could read the
        // new epoch with the old launcher and keep the old folder's names.
        _invalidate_all_caches();
    }
}

Json Bridge::pick_install_folder() {
    if (!_window) {
        return failed_result("窗口未就绪");
    }
    // The chooser opens at the current install folder, or the nearest folder above it
    // that exists; the setting itself is the page's to change.
    std::filesystem::path start = _current_launcher()->game_dir();
    std::error_code error;
    while (!start.empty() && !std::filesystem::is_directory(start, error) && start.has_relative_path()) {
        start = start.parent_path();
    }
    if (!std::filesystem::is_directory(start, error)) {
        start.clear();
    }
    std::vector<std::string> chosen;
    try {
        chosen = _window->pick_folder_dialog(platform::path_to_utf8(start));
    } catch (const std::exception& failure) {
        logger::channel("backend.bridge")->warn("打开文件夹选择框失败：{}", failure.what());
        return failed_result(std::string("打开文件夹选择框失败：") + failure.what());
    }
    Json result = ok_result();
    // Cancelling still returns ok_result() with `canceled` added, while pick_background_image
    // reports a cancel with `ok` false.
    if (chosen.empty()) {
        result["canceled"] = true;
    } else {
        result["path"] = chosen.front();
    }
    return result;
}

// Returns a shared copy, so a command keeps working on one launcher even if the settings replace
// it halfway through.
std::shared_ptr<const GameLauncher> Bridge::_current_launcher() const {
    std::lock_guard lock(_launcher_lock);
    return _launcher;
}

void Bridge::_rebuild_launcher() {
    // A non-text value cannot name a folder or file: treat it as empty text.
    auto launcher = std::make_shared<const GameLauncher>(
        install_folder_from_setting(text_or_empty(_config->at("game_install_path")), _application_folder),
        text_or_empty(_config->at("game_exe_name")));
    // Taken only after the launcher is built, so reading settings and resolving the folder never
    // hold up other commands.
    std::lock_guard lock(_launcher_lock);
    _launcher = std::move(launcher);
}

// --- window ----------------------------------------------------------------

void Bridge::minimize_window() {
    if (_window) {
        _window->minimize();
    }
}

void Bridge::toggle_max_window() {
    if (!_window) {
        return;
    }
    try {
        // The window is asked each time and no flag is kept here, so the toggle stays right when
        // the state was changed by other means.
        if (_window->is_maximized()) {
            _window->restore();
        } else {
            _window->maximize();
        }
    } catch (...) {
        // The page cannot act on a failed toggle; the button simply does nothing.
    }
}

void Bridge::close_window() {
    if (_window) {
        _window->destroy();
    }
}

bool Bridge::is_maximized() {
    if (!_window) {
        return false;
    }
    // A failed query counts as not maximized.
    try {
        return _window->is_maximized();
    } catch (...) {
        return false;
    }
}

// Does no work and answers true to every call.
bool Bridge::begin_window_drag() {
    return true;
}

bool Bridge::open_url(const Json& url) {
    if (!url.is_string()) {
        return false;
    }
    const std::string trimmed = trim_whitespace(url.get<std::string>());
    if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
        return false;
    }
    try {
        return platform::open_in_browser(trimmed);
    } catch (...) {
        return false;
    }
}

}  // namespace tolvane
