#pragma once
// The launcher's one window on Windows: a frameless, resizable Win32 window with an
// Edge WebView2 controller showing the page.

#include <windows.h>

#include <WebView2.h>
#include <shobjidl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/bridge/window.h"
#include "backend/common/json.h"
#include "shell/gui_dispatcher.h"
#include "shell/page_host.h"
#include "shell/shell.h"
#include "shell/webview2_com.h"
#include "shell/webview2_start.h"
#include "shell/worker_pool.h"

namespace tolvane::shell::webview2 {

// Command-line switches of the fallback engine: the same WebView2 with GPU
// acceleration off.
inline constexpr const wchar_t* SOFTWARE_RENDERING_ARGUMENTS = L"--disable-gpu --disable-gpu-compositing";

// Create it with std::make_shared on the GUI thread (the thread that runs the
// message loop); every Window method may then be called from any thread.
class MainWindow final : public Window, public std::enable_shared_from_this<MainWindow>, private PageEngine {
public:
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 600;
    static constexpr const wchar_t* TITLE = L"Tolvane Launcher";
    static constexpr const wchar_t* DIALOG_TITLE = L"选择文件";
    static constexpr const wchar_t* FOLDER_DIALOG_TITLE = L"选择文件夹";
    // How often a press held on the page's drag region is looked at; the system's
    // shortest timer.
    static constexpr UINT DRAG_POLL_MILLISECONDS = USER_TIMER_MINIMUM;

    // Each engine keeps its profile (cache, storage) in a folder of its own in
    // `program_folder`.
    MainWindow(WindowContent content, std::filesystem::path program_folder, bool developer_tools);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void set_close_handler(CloseHandler handler);
    // Called on the GUI thread when the window is gone: destroyed, or its engine
    // failed to start.
    void set_ended_handler(std::function<void()> handler);

    // Starts the engine; the window appears once the web view is ready. Throws
    // EngineError when the engine cannot even be asked to start; a later failure
    // ends the run with start_failure() set.
    void open(Engine engine);
    std::optional<std::string> start_failure() const { return _attempts.failure(); }

    WorkerPool& workers() const { return *_workers; }

    void evaluate_script(const std::string& script) override;
    void minimize() override;
    void maximize() override;
    void restore() override;
    void present() override;
    void destroy() override;
    bool is_maximized() override;
    std::vector<std::string> open_file_dialog(const std::vector<FileFilter>& filters) override;
    std::vector<std::string> pick_folder_dialog(const std::string& start_folder) override;

private:
    // One file with these filters, or one folder (no filters) opened at start_folder.
    struct DialogRequest {
        bool folder = false;
        std::vector<FileFilter> filters;
        std::string start_folder;
    };

    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

    void start_environment(Engine engine);
    void start_deadline_passed();
    void environment_ready(HRESULT result, ICoreWebView2Environment* environment);
    void controller_ready(HRESULT result, ICoreWebView2Controller* controller);
    bool create_host_window();
    void adapt_frame_style();
    void configure_settings();
    void add_page_scripts_then_navigate();
    void navigate();
    void connect_view_events();
    void serve_page_files();

    void engine_failed(const std::string& why);
    void window_gone();
    void end_run();

    LRESULT hit_test(LPARAM lparam);
    int resize_band() const;
    void fit_page_to_window();
    void compute_client_area(NCCALCSIZE_PARAMS* sizes);
    void limit_maximized(MINMAXINFO* limits);
    void keep_maximized_on_work_area(WINDOWPOS* position);
    void close_requested();
    void arm_move();
    void follow_drag();
    void disarm_move();

    void load(const std::string& address) override;
    void evaluate(const std::string& script) override;
    void reload() override;

    void page_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void post_reply(std::uint64_t id, const std::string& envelope);
    void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool top_level);
    void content_loading();
    void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    std::vector<std::string> run_dialog(const DialogRequest& request);
    std::vector<std::string> show_dialog(const DialogRequest& request);

    WindowContent _content;
    std::filesystem::path _program_folder;
    bool _developer_tools;
    std::shared_ptr<WorkerPool> _workers;
    GuiDispatcher _dispatcher;

    // GUI thread only.
    CloseHandler _close_handler;
    std::function<void()> _ended_handler;
    StartAttempts _attempts;  // one per open(): callbacks of an earlier or failed one are dropped
    UINT_PTR _start_deadline = 0;
    HWND _hwnd = nullptr;
    ComRef<ICoreWebView2Environment> _environment;
    ComRef<ICoreWebView2Controller> _controller;
    ComRef<ICoreWebView2> _view;
    ComRef<IFileDialog> _open_dialog;
    PageHost _host;
    std::optional<POINT> _drag_press;  // where a press on the drag region began, while it may still move the window
};

}  // namespace tolvane::shell::webview2
