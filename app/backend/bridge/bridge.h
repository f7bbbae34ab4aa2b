#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/common/json.h"

namespace tolvane {

class Config;
class DownloadManager;
class GameLauncher;
class InstalledResources;
struct DownloadRecord;
class GameWatch;
class VarnholdAPI;
class Window;

inline constexpr const char* EVT_PROGRESS = "kel:download:progress";
inline constexpr const char* EVT_STATUS = "kel:download:status";
inline constexpr const char* EVT_TOAST = "kel:toast";
inline constexpr const char* EVT_BLOCKED = "kel:blocked";
inline constexpr const char* EVT_INSTALLED_CHANGED = "kel:installed:changed";
inline constexpr const char* EVT_GAME_STATUS = "kel:game:status";

// JSON text for a page script: one line, ", " and ": " separators, non-ASCII kept.
std::string _safe_js_payload(const Json& data);

// The folder-name rule: a title made into a file name of 1 to `max_len` code points.
// Throws std::invalid_argument for text that no file name can hold.
std::string _sanitize_folder_name(const std::string& name, size_t max_len = 60);

// The one object the page talks to. Its public methods are exactly the page API
// (see page_api.h for the published table); all state is private.
class Bridge {
public:
    // `application_folder` holds config.json, logs and backgrounds; start-up works it out.
    Bridge(std::shared_ptr<Config> config, std::filesystem::path application_folder);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Settings
    Json get_config();
    void update_config(const Json& updates);
    void set_close_behavior(const Json& behavior);
    Json get_close_behavior();
    Json pick_install_folder();

    // Game
    Json get_game_status();
    Json launch_game(const Json& raw_args = nullptr);
    Json kill_game();
    Json game_running();

    // Catalogue
    Json search_mods(const Json& keyword = "", const Json& page = 1);
    Json search_maps(const Json& keyword = "", const Json& page = 1);
    Json list_installed(const Json& kind);
    Json remove_resource(const Json& kind, const Json& name);
    Json open_resource_folder(const Json& kind);

    // Installed resources: details, updates, files from disk
    Json list_installed_details(const Json& kind);
    Json check_resource_updates(const Json& kind);
    Json update_resource(const Json& kind, const Json& name);
    Json install_local_resource(const Json& kind);
    // Installs the files last dropped onto the window; `screen_kind` is the kind of
    // the screen they were dropped on, which a .zip takes.
    Json install_dropped_files(const Json& screen_kind);

    // Downloads
    std::string install_game();
    Json download_resource(const Json& kind, const Json& title, const Json& downurl);
    void cancel_download(const Json& task_id);
    Json get_downloads();

    // Window
    void minimize_window();
    void toggle_max_window();
    void close_window();
    bool is_maximized();
    bool begin_window_drag();
    bool open_url(const Json& url);

    // Background image
    Json pick_background_image();
    Json background_image_data();

private:
    friend void attach_window(Bridge& bridge, std::shared_ptr<Window> window);

    friend bool stop_background_work(Bridge& bridge, std::chrono::milliseconds bound);

    friend std::optional<std::filesystem::path> installed_map_preview(const Bridge& bridge, const std::string& name);

    // Page events
    void _send_event(const std::string& name, const Json& detail);
    void _toast(const std::string& message, const std::string& kind = "success");
    void _dispatch_blocked(const std::string& message);
    void _dispatch_progress(const std::string& task_id, long long downloaded, long long total);
    void _dispatch_status(const std::string& task_id, const std::string& status,
                          const std::optional<std::string>& error);

    // Game launcher, swapped whole when its settings change
    std::shared_ptr<const GameLauncher> _current_launcher() const;
    void _rebuild_launcher();

    // Catalogue
    Json _search(const std::string& kind, const Json& keyword, const Json& page);
    std::shared_ptr<const std::set<std::string>> _installed_cache(const std::string& kind);
    // Takes the launcher of the calling command, so one command never spans two game folders.
    static std::filesystem::path _resource_root(const GameLauncher& launcher, const std::string& kind);
    void _invalidate_cache(const std::string& kind);
    void _invalidate_all_caches();
    // Drops the installed set of the kind and tells the page; `task_id` is the download
    // that changed it, or null for a removal.
    void _announce_installed_change(const std::string& kind, const Json& task_id);

    // Installed resources
    // The download hook that records a finished install of the title from `downurl`.
    std::function<void(const std::optional<DownloadRecord>&)> _recording_install(const std::string& kind,
                                                                                 const std::string& name,
                                                                                 const std::string& title,
                                                                                 const std::string& downurl,
                                                                                 const std::filesystem::path& root);
    Json _install_file(const std::string& kind, const std::filesystem::path& file);

    // Processes
    std::vector<std::string> _find_game_processes();
    // Scans for game processes and follows each one not followed yet; whether any runs.
    bool _follow_running_games();
    // A followed game process has ended: tells the page whether a game still runs.
    void _on_game_ended(bool others_running);

    // Background
    std::string _img_data_uri(const std::filesystem::path& path);

    std::shared_ptr<Config> _config;
    const std::filesystem::path _application_folder;
    // Before the download manager: its workers record into it until they end.
    std::unique_ptr<InstalledResources> _resources;
    std::shared_ptr<Window> _window;  // set once by start-up, before the event loop
    std::unique_ptr<VarnholdAPI> _api;
    std::unique_ptr<DownloadManager> _downloader;

    mutable std::mutex _launcher_lock;  // guards the pointer only, never held during a call
    std::shared_ptr<const GameLauncher> _launcher;

    std::mutex _cache_lock;  // guards the two sets; no other lock is taken while held
    std::shared_ptr<const std::set<std::string>> _installed_mods_cache;
    std::shared_ptr<const std::set<std::string>> _installed_maps_cache;
    // Counts launcher swaps (bumped under _cache_lock by _invalidate_all_caches), so a
    // build can tell it looked up a launcher that was replaced before it took the lock.
    std::atomic<unsigned long long> _cache_epoch{0};

    // Last: its threads call back into the members above, so it goes first.
    std::unique_ptr<GameWatch> _game_watch;
};

// Hands the bridge its window. Start-up calls this once, after creating the window
// and before the event loop starts; it is not part of the page API.
void attach_window(Bridge& bridge, std::shared_ptr<Window> window);

// The end of the run, once the window is gone: cancels the running downloads (their
// partial files stay for a resume), stops the searches in flight and waits at most
// `bound` for the download threads. True when they all ended. Not part of the page API.
bool stop_background_work(Bridge& bridge, std::chrono::milliseconds bound);

// The preview picture of the installed map `name` in the current game folder, for
// the window shell to serve under the page's own origin; nothing when that map has
// none. Not part of the page API.
std::optional<std::filesystem::path> installed_map_preview(const Bridge& bridge, const std::string& name);

}  // namespace tolvane
