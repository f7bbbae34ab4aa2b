#pragma once
// The page in an Edge WebView2 controller inside the Win32 window: starting the
// engine, its settings and events, and serving the page's own files. The page itself
// is the host's; the window around it is the Win32 window's.

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_host.h"
#include "shell/shell.h"
#include "shell/webview2_com.h"
#include "shell/webview2_start.h"
#include "shell/worker_pool.h"

namespace tolvane::shell::webview2 {

// Command-line switches of the fallback engine: the same WebView2 with GPU
// acceleration off.
inline constexpr const wchar_t* SOFTWARE_RENDERING_ARGUMENTS = L"--disable-gpu --disable-gpu-compositing";

struct PageViewHooks {
    // The environment is up: the window the view is to fill, or null when none could
    // be made (GetLastError says why).
    std::function<HWND()> create_window;
    // The view is in the window: show the window and give the view its place.
    std::function<void()> view_attached;
    std::function<void()> drag_requested;
    // The current attempt failed; the run is to end.
    std::function<void()> engine_failed;
};

// Create it with std::make_shared on the GUI thread; every method must be called there.
class PageView final : public std::enable_shared_from_this<PageView>, private PageEngine {
public:
    // Each engine keeps its profile (cache, storage) in a folder of its own in
    // `program_folder`.
    PageView(const WindowContent& content, std::filesystem::path program_folder, bool developer_tools,
             std::shared_ptr<WorkerPool> workers, PageViewHooks hooks);
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // A new attempt with `engine`. Throws EngineError when the engine cannot even be
    // asked to start; a later failure is reported through the hooks.
    void start(Engine engine);
    // The current attempt is over: false when it already was.
    bool end();
    std::uint64_t attempt() const { return _attempts.current(); }
    bool ended() const { return _attempts.ended(); }
    const std::optional<std::string>& start_failure() const { return _attempts.failure(); }

    // The window is gone: the controller goes with it.
    void detach();
    bool page_lost() const { return _host.page_lost() || !_view; }
    void run_script(const std::string& script) { _host.run_script(script); }
    // The files of the last drop onto the page, handed out once.
    std::vector<std::string> take_dropped_files() { return _host.take_dropped_files(); }

    // What the window passes on to the controller; nothing before it is attached.
    void place(RECT bounds);
    void set_visible(bool visible);
    void window_moved();
    void focus();

private:
    void start_environment(Engine engine);
    void start_deadline_passed();
    void environment_ready(HRESULT result, ICoreWebView2Environment* environment);
    void controller_ready(HRESULT result, ICoreWebView2Controller* controller);
    void configure_settings();
    void add_page_scripts_then_navigate();
    void navigate();
    void connect_view_events();
    void serve_page_files();
    void engine_failed(const std::string& why);

    void load(const std::string& address) override;
    void evaluate(const std::string& script) override;
    void reload() override;

    void page_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void files_dropped(ICoreWebView2WebMessageReceivedEventArgs* args);
    void post_reply(std::uint64_t id, const std::string& envelope);
    void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool top_level);
    void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);

    Json _published_functions;
    PageLocation _page;  // what the page's own origin serves
    std::filesystem::path _program_folder;
    bool _developer_tools;
    PageViewHooks _hooks;
    PageHost _host;

    StartAttempts _attempts;  // one per start(): callbacks of an earlier or failed one are dropped
    UINT_PTR _start_deadline = 0;
    ComRef<ICoreWebView2Environment> _environment;
    ComRef<ICoreWebView2Controller> _controller;
    ComRef<ICoreWebView2> _view;
};

}  // namespace tolvane::shell::webview2
