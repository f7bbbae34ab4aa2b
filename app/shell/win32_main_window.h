#pragma once
// The launcher's one window on Windows: a frameless Win32 window, resizable from a
// band at its border, with the WebView2 page view filling the rest.

#include <windows.h>

#include <shobjidl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/bridge/window.h"
#include "shell/gui_dispatcher.h"
#include "shell/shell.h"
#include "shell/webview2_com.h"
#include "shell/webview2_page_view.h"
#include "shell/worker_pool.h"

namespace tolvane::shell::win32 {

// Create it with std::make_shared on the GUI thread (the thread that runs the
// message loop); every Window method may then be called from any thread.
class MainWindow final : public Window, public std::enable_shared_from_this<MainWindow> {
public:
    // How often a press held on the page's drag region is looked at; the system's
    // shortest timer.
    static constexpr UINT DRAG_POLL_MILLISECONDS = USER_TIMER_MINIMUM;

    // Each engine keeps its profile (cache, storage) in a folder of its own in
    // `program_folder`.
    MainWindow(const WindowContent& content, std::filesystem::path program_folder, bool developer_tools);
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
    std::optional<std::string> start_failure() const { return _page->start_failure(); }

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
    std::vector<std::string> take_dropped_files() override;

private:
    // One file with these filters, or one folder (no filters) opened at start_folder.
    struct DialogRequest {
        bool folder = false;
        std::vector<FileFilter> filters;
        std::string start_folder;
    };

    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

    HWND create_host_window();
    void adapt_frame_style();
    void show_page();

    void engine_failed();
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

    std::vector<std::string> run_dialog(const DialogRequest& request);
    std::vector<std::string> show_dialog(const DialogRequest& request);

    std::shared_ptr<WorkerPool> _workers;
    GuiDispatcher _dispatcher;

    // GUI thread only.
    CloseHandler _close_handler;
    std::function<void()> _ended_handler;
    HWND _hwnd = nullptr;
    std::shared_ptr<webview2::PageView> _page;
    webview2::ComRef<IFileDialog> _open_dialog;
    std::optional<POINT> _drag_press;  // where a press on the drag region began, while it may still move the window
};

}  // namespace tolvane::shell::win32
