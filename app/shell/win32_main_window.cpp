/*
 * Runs a frameless window with a web page inside it, from the start of the engine to the end of
 * the run. open() starts the page view, which calls back through hooks to create the window, show
 * it, arm a drag or report a failed engine. The window procedure finds the object through a
 * pointer stored in the window, and a destroyed window goes through window_gone to end_run, which
 * closes the dispatcher and tells the owner. Calls from other threads are invoked on or posted to
 * the GUI thread, so window, page and dialog state need no lock.
 */
#include "shell/win32_main_window.h"

#include <shlwapi.h>
#include <windowsx.h>

#include "backend/logger/logger.h"
#include "platform/platform.h"
#include "shell/shell_log.h"
#include "shell/win32_frame.h"
#include "shell/win32_text.h"
#include "shell/window_frame.h"

namespace tolvane::shell::win32 {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"TolvaneLauncherWindow";
constexpr int ICON_RESOURCE = 1;
constexpr int DEFAULT_DPI = 96;
constexpr UINT_PTR DRAG_TIMER = 1;

UINT window_dpi(HWND hwnd) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    // Looked up at run time because older Windows versions lack this function, and a direct import
    // would keep the program from loading there. Without it, or without a window, the answer is 96
    // dpi.
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = get_dpi && hwnd ? get_dpi(hwnd) : 0;
    return dpi ? dpi : DEFAULT_DPI;
}

bool register_window_class(WNDPROC procedure) {
    // Registering a class name twice fails, so success is remembered. A failure is not, and the
    // next call tries again.
    static bool registered = false;
    if (registered) {
        return true;
    }
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(ICON_RESOURCE));
    window_class.hIconSm = window_class.hIcon;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    window_class.lpszClassName = WINDOW_CLASS;
    registered = RegisterClassExW(&window_class) != 0;
    return registered;
}

std::string last_error_text() {
    // Call it straight after the call that failed: another system call may overwrite the thread's
    // last error.
    return hresult_text(HRESULT_FROM_WIN32(GetLastError()));
}

bool primary_button_held() {
    // GetAsyncKeyState reports the physical buttons, so with swapped buttons the primary one is
    // the right. The high bit says that it is down now.
    const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (GetAsyncKeyState(primary) & 0x8000) != 0;
}

// The work area of the monitor that holds most of `window`.
RECT work_area_of(const RECT& window) {
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless cbSize is set beforehand.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

// The dialogs' titles, as the system takes them.
const std::wstring FILE_DIALOG_TITLE = platform::win32::to_wide(frame::FILE_DIALOG_TITLE);
const std::wstring FOLDER_DIALOG_TITLE = platform::win32::to_wide(frame::FOLDER_DIALOG_TITLE);

}  // namespace

MainWindow::MainWindow(const WindowContent& content, std::filesystem::path program_folder, bool developer_tools)
    : _workers(std::make_shared<WorkerPool>()) {
    // The hooks hold a bare `this`: weak_from_this() is still empty inside a constructor, and an
    // owning pointer would make window and page keep each other alive.
    webview2::PageViewHooks hooks;
    hooks.create_window = [this] { return create_host_window(); };
    hooks.view_attached = [this] { show_page(); };
    hooks.drag_requested = [this] { arm_move(); };
    hooks.engine_failed = [this] { engine_failed(); };
    _page = std::make_shared<webview2::PageView>(content, std::move(program_folder), developer_tools, _workers,
                                                 std::move(hooks));
}

MainWindow::~MainWindow() {
    // DestroyWindow sends WM_DESTROY before it returns, and that leads to end_run. With the
    // handler cleared first, the owner is not called back about an object that is half destroyed.
    _ended_handler = nullptr;
    if (_hwnd) {
        DestroyWindow(_hwnd);
    }
}

void MainWindow::set_close_handler(CloseHandler handler) {
    _close_handler = std::move(handler);
}

void MainWindow::set_ended_handler(std::function<void()> handler) {
    _ended_handler = std::move(handler);
}

// --- starting the engine ---------------------------------------------------------

void MainWindow::open(Engine engine) {
    // Reopened before the engine starts and closed again if the start throws. In that case the
    // exception is the only notice: end_run and the ended handler are not reached from here.
    _dispatcher.reopen();
    try {
        _page->start(engine);
    } catch (...) {
        _dispatcher.close();
        throw;
    }
}

HWND MainWindow::create_host_window() {
    if (!register_window_class(window_procedure)) {
        return nullptr;
    }
    // Frameless to begin with; adapt_frame_style gives it back a frame to resize by.
    const DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    // `this` travels as the creation parameter to WM_NCCREATE. Without WS_VISIBLE the window stays
    // hidden until show_page. _hwnd is assigned only after the call returns, so messages sent
    // during creation get the system's default handling.
    _hwnd = CreateWindowExW(WS_EX_APPWINDOW, WINDOW_CLASS, frame::WIDE_TITLE, style, 0, 0, frame::WIDTH, frame::HEIGHT,
                            nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!_hwnd) {
        return nullptr;
    }
    // 900 x 600 at the window's scale, centred in the work area of its monitor.
    const UINT dpi = window_dpi(_hwnd);
    // The scale is known only once the window exists, hence the second sizing. At 144 dpi, 900 x
    // 600 becomes 1350 x 900.
    const int width = MulDiv(frame::WIDTH, static_cast<int>(dpi), DEFAULT_DPI);
    const int height = MulDiv(frame::HEIGHT, static_cast<int>(dpi), DEFAULT_DPI);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    // In a work area of 1920 x 1040 at the origin, a window of 1350 x 900 lands at 285, 70. Adding
    // area.left and area.top matters when a taskbar sits at the left or top.
    const int left = area.left + ((area.right - area.left) - width) / 2;
    const int top = area.top + ((area.bottom - area.top) - height) / 2;
    SetWindowPos(_hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    return _hwnd;
}

// The resizable frame comes back, the title bar stays away, and the system
// recomputes the frame while the window keeps its size and place.
void MainWindow::adapt_frame_style() {
    // Both window-long calls return 0 for a failure and also for a value that was 0. Only a last
    // error cleared beforehand tells the two apart.
    SetLastError(0);
    const LONG_PTR style = GetWindowLongPtrW(_hwnd, GWL_STYLE);
    std::string failure;
    if (style == 0 && GetLastError() != 0) {
        failure = last_error_text();
    } else {
        SetLastError(0);
        if (SetWindowLongPtrW(_hwnd, GWL_STYLE, frameless_resizable_style(style)) == 0 && GetLastError() != 0) {
            failure = last_error_text();
        } else if (!SetWindowPos(_hwnd, nullptr, 0, 0, 0, 0, FRAME_CHANGED_FLAGS)) {
            failure = last_error_text();
        }
    }
    if (!failure.empty()) {
        logger::channel(logger::APP_CHANNEL)->warn("给窗口添加 WS_THICKFRAME 失败：{}", failure);
        // Any of the failures above may have skipped the call that shows the window, so it is
        // shown here, even if it cannot be resized.
        ShowWindow(_hwnd, SW_SHOWNORMAL);
    }
}

// The page is fitted second, because the new style makes the system compute the client area again
// and the page is placed by that rectangle.
void MainWindow::show_page() {
    adapt_frame_style();  // also shows the window
    fit_page_to_window();
}

// --- failures and the end of a run --------------------------------------------------

void MainWindow::engine_failed() {
    // Not from inside the engine's own callback: tear down at the loop's next turn.
    GuiDispatcher::post([weak = weak_from_this(), run = _page->attempt()] {
        // The window may be gone by the time the post runs, or a newer attempt may have begun.
        // `run` was read when the failure was reported, so a late post leaves another attempt
        // alone.
        auto self = weak.lock();
        if (!self || self->_page->attempt() != run) {
            return;
        }
        if (self->_hwnd) {
            DestroyWindow(self->_hwnd);  // ends the run through window_gone
        } else {
            // The engine failed before it asked for a window, so no WM_DESTROY will come to end
            // the run.
            self->end_run();
        }
    });
}

// Reached from WM_DESTROY, while the handle is still valid for detaching the page. Once _hwnd is
// null, calls still waiting for the GUI thread find no window, and the messages that follow go to
// the default procedure.
void MainWindow::window_gone() {
    _page->detach();
    _hwnd = nullptr;
    end_run();
}

void MainWindow::end_run() {
    // end() tells whether there was a run to end; if not, nothing below is repeated and the owner
    // is not told again.
    if (!_page->end()) {
        return;
    }
    _drag_press.reset();
    _dispatcher.close();
    if (_open_dialog) {
        // show_dialog is still waiting inside Show() further up this thread's stack. Closing makes
        // Show() return the cancelled code, which its caller receives as an empty selection;
        // show_dialog itself clears _open_dialog.
        _open_dialog->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
    }
    // Last, so the handler finds the run fully ended and the dispatcher closed.
    if (_ended_handler) {
        _ended_handler();
    }
}

// --- the window ---------------------------------------------------------------------

LRESULT CALLBACK MainWindow::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The handle differs while CreateWindowExW is still running and after window_gone has cleared
    // it. Past this check, handle_message can rely on _hwnd being this window.
    if (!window || window->_hwnd != hwnd) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return window->handle_message(message, wparam, lparam);
}

// A case that returns has dealt with the message; one that breaks has only looked at it or
// adjusted its data, and the system's own handling still follows.
LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCCALCSIZE:
            if (wparam) {
                compute_client_area(reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam));
            }
            return 0;  // with wparam FALSE the window's rectangle is its client area already
        case WM_NCHITTEST:
            return hit_test(lparam);
        case WM_SIZE:
            _page->set_visible(wparam != SIZE_MINIMIZED);
            fit_page_to_window();
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            _page->window_moved();
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The system suggests a rectangle for the new scale. The resize brings WM_SIZE, which
            // places the page again with a band of the new width.
            SetWindowPos(_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_GETMINMAXINFO:
            limit_maximized(reinterpret_cast<MINMAXINFO*>(lparam));
            return 0;
        case WM_WINDOWPOSCHANGING:
            keep_maximized_on_work_area(reinterpret_cast<WINDOWPOS*>(lparam));
            break;
        case WM_TIMER:
            if (wparam == DRAG_TIMER) {
                follow_drag();
                return 0;
            }
            break;
        case WM_SETFOCUS:
            _page->focus();
            return 0;
        case WM_CLOSE:
            // The default handling would destroy the window at once; here the close handler
            // decides first.
            close_requested();
            return 0;
        case WM_DESTROY:
            window_gone();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(_hwnd, message, wparam, lparam);
}

int MainWindow::resize_band() const {
    // A maximized window has no edge to drag: the page takes it all.
    if (IsZoomed(_hwnd)) {
        return 0;
    }
    // At 144 dpi the band of 6 becomes 9 pixels.
    return MulDiv(frame::RESIZE_BAND, static_cast<int>(window_dpi(_hwnd)), DEFAULT_DPI);
}

LRESULT MainWindow::hit_test(LPARAM lparam) {
    // The system answers first, and anything but HTCLIENT stands. Since the resizing band lies in
    // the client area, it arrives here as HTCLIENT and is told apart below.
    const LRESULT system = DefWindowProcW(_hwnd, WM_NCHITTEST, 0, lparam);
    if (system != HTCLIENT) {
        return system;
    }
    // These macros keep the sign. On a monitor left of the primary one, x may be -200, which
    // LOWORD would turn into 65336.
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(_hwnd, &point);
    RECT client{};
    GetClientRect(_hwnd, &client);
    const int dpi = static_cast<int>(window_dpi(_hwnd));
    return band_hit_test(point, {client.right, client.bottom}, resize_band(),
                         MulDiv(frame::RESIZE_CORNER, dpi, DEFAULT_DPI));
}

void MainWindow::fit_page_to_window() {
    // A minimized window has no useful client area to fit the page to; the WM_SIZE of its
    // restoring places the page.
    if (!_hwnd || IsIconic(_hwnd)) {
        return;
    }
    RECT client{};
    GetClientRect(_hwnd, &client);
    _page->place(page_bounds(client, resize_band()));
}

// The frame stays for the system to resize by, but takes no room: the band that
// resizes is part of the client area (hit_test).
void MainWindow::compute_client_area(NCCALCSIZE_PARAMS* sizes) {
    // The same slot brings the proposed window rectangle in and takes the client rectangle out,
    // hence the copy.
    const RECT window = sizes->rgrc[0];
    sizes->rgrc[0] = client_area(window, work_area_of(window), IsZoomed(_hwnd));
}

// Without a title bar the system would maximize over the whole monitor, taskbar
// included.
void MainWindow::limit_maximized(MINMAXINFO* limits) {
    MONITORINFO monitor{}, primary{};
    monitor.cbSize = primary.cbSize = sizeof(MONITORINFO);
    // The system reads the maximized size in terms of the primary monitor and adapts it to the
    // window's own, so both are needed. If either query fails, the system's limits stay as they
    // are.
    if (!GetMonitorInfoW(MonitorFromWindow(_hwnd, MONITOR_DEFAULTTONEAREST), &monitor) ||
        !GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary)) {
        return;
    }
    const SIZE primary_size{primary.rcMonitor.right - primary.rcMonitor.left,
                            primary.rcMonitor.bottom - primary.rcMonitor.top};
    const auto placement = maximized_placement(primary_size, monitor.rcMonitor, monitor.rcWork);
    limits->ptMaxPosition = placement.position;
    limits->ptMaxSize = placement.size;
}

// What the system's maximized size cannot say (see maximized_placement) is put right
// as the window is placed.
void MainWindow::keep_maximized_on_work_area(WINDOWPOS* position) {
    if (!IsZoomed(_hwnd) || (position->flags & SWP_NOSIZE)) {
        return;
    }
    RECT proposed{position->x, position->y, position->x + position->cx, position->y + position->cy};
    // With SWP_NOMOVE the x and y in the message mean nothing, so the monitor is found from where
    // the window is now.
    if (position->flags & SWP_NOMOVE) {
        GetWindowRect(_hwnd, &proposed);
    }
    fit_maximized(*position, work_area_of(proposed));
}

void MainWindow::close_requested() {
    if (!_close_handler) {
        DestroyWindow(_hwnd);
        return;
    }
    const PageState page = _page->page_lost() ? PageState::lost : PageState::answering;
    // Stays true when the handler throws a std::exception, so the window closes then too.
    bool close = true;
    try {
        close = _close_handler(page);
    } catch (const std::exception& error) {
        // A failing handler must not trap the user in a window that cannot close.
        shell_log()->error("关闭处理失败，窗口照常关闭：{}", error.what());
    }
    // The handler may have destroyed the window itself, so the handle is checked again.
    if (close && _hwnd) {
        DestroyWindow(_hwnd);
    }
}

// The page reports a press on its drag region after the fact: only a press still
// held may move the window. The system's move loop would swallow the button's
// release, and with it the page's click and double-click, so it starts only once the
// pointer leaves the drag threshold; the pointer's moves go to the page, so it is
// looked at on a timer while the press lasts.
void MainWindow::arm_move() {
    if (!_hwnd || !primary_button_held()) {
        return;
    }
    POINT press{};
    GetCursorPos(&press);
    _drag_press = press;
    // Setting a timer with the same number replaces the running one, so a new press starts afresh
    // from its own point.
    SetTimer(_hwnd, DRAG_TIMER, DRAG_POLL_MILLISECONDS, nullptr);
}

void MainWindow::follow_drag() {
    // KillTimer does not remove a WM_TIMER already in the queue, so one can still arrive after the
    // drag was disarmed.
    if (!_drag_press) {
        disarm_move();
        return;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    const SIZE threshold{GetSystemMetrics(SM_CXDRAG), GetSystemMetrics(SM_CYDRAG)};
    switch (drag_step(*_drag_press, cursor, primary_button_held(), threshold)) {
        case DragStep::wait:
            return;
        case DragStep::cancel:
            disarm_move();
            return;
        case DragStep::move: {
            // Copied first, because disarm_move() clears _drag_press.
            const POINT press = *_drag_press;
            disarm_move();
            shell_log()->debug("moving the window from the page's drag region");
            // The page's window may hold the mouse capture, which the system's move loop needs.
            // The caption press is posted, not sent, so that loop starts after this timer message
            // has returned.
            ReleaseCapture();
            // From the press, so the window catches up with the pointer.
            PostMessageW(_hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(press.x, press.y));
            return;
        }
    }
}

void MainWindow::disarm_move() {
    _drag_press.reset();
    if (_hwnd) {
        KillTimer(_hwnd, DRAG_TIMER);
    }
}

// --- Window: callable from any thread ---------------------------------------------

void MainWindow::evaluate_script(const std::string& script) {
    if (_dispatcher.closed()) {
        throw WindowGoneError();
    }
    if (_dispatcher.on_gui_thread()) {
        _page->run_script(script);
        return;
    }
    // The caller does not wait, so the script is copied. It is dropped silently if the run has
    // ended before the post is handled.
    GuiDispatcher::post([weak = weak_from_this(), script] {
        if (auto self = weak.lock(); self && !self->_page->ended()) {
            self->_page->run_script(script);
        }
    });
}

void MainWindow::minimize() {
    // Unlike the posted script, invoke() keeps the caller waiting, so a bare `this` will do. _hwnd
    // is tested inside the call, on the thread that changes it; without a window nothing happens.
    _dispatcher.invoke([this] {
        if (_hwnd) {
            ShowWindow(_hwnd, SW_MINIMIZE);
        }
    });
}

void MainWindow::maximize() {
    _dispatcher.invoke([this] {
        if (_hwnd) {
            ShowWindow(_hwnd, SW_MAXIMIZE);
        }
    });
}

void MainWindow::restore() {
    _dispatcher.invoke([this] {
        if (_hwnd) {
            ShowWindow(_hwnd, SW_RESTORE);
        }
    });
}

void MainWindow::present() {
    _dispatcher.invoke([this] {
        if (!_hwnd) {
            return;
        }
        if (IsIconic(_hwnd)) {
            ShowWindow(_hwnd, SW_RESTORE);  // back to its size before, maximized included
        } else if (!IsWindowVisible(_hwnd)) {
            ShowWindow(_hwnd, SW_SHOW);
        }
        BringWindowToTop(_hwnd);
        // The system may refuse to give the foreground to a background program; the window has
        // then at least been raised by the line before.
        SetForegroundWindow(_hwnd);
    });
}

void MainWindow::destroy() {
    _dispatcher.invoke([this] {
        if (_hwnd) {
            // Does not ask the close handler, since DestroyWindow sends no WM_CLOSE; the ended
            // handler still runs by way of WM_DESTROY.
            DestroyWindow(_hwnd);
        }
    });
}

bool MainWindow::is_maximized() {
    return _dispatcher.invoke([this] { return _hwnd && IsZoomed(_hwnd); });
}

std::vector<std::string> MainWindow::take_dropped_files() {
    return _dispatcher.invoke([this] { return _page->take_dropped_files(); });
}

// --- the open-file dialog -------------------------------------------------------------

std::vector<std::string> MainWindow::open_file_dialog(const std::vector<FileFilter>& filters) {
    return run_dialog({.folder = false, .filters = filters, .start_folder = {}});
}

std::vector<std::string> MainWindow::pick_folder_dialog(const std::string& start_folder) {
    return run_dialog({.folder = true, .filters = {}, .start_folder = start_folder});
}

std::vector<std::string> MainWindow::run_dialog(const DialogRequest& request) {
    // Refused on the GUI thread, where the caller would be stuck inside a nested message loop for
    // as long as the dialog is open.
    if (_dispatcher.on_gui_thread()) {
        throw std::runtime_error("文件对话框不能在界面线程上等待");
    }
    // The dialog runs its own message loop on the GUI thread; the caller waits here.
    return _dispatcher.invoke([&] { return show_dialog(request); });
}

std::vector<std::string> MainWindow::show_dialog(const DialogRequest& request) {
    if (!_hwnd) {
        throw WindowGoneError();
    }
    // The dialog's own message loop goes on running calls from other threads, so a second request
    // can arrive while the first is still showing.
    if (_open_dialog) {
        throw std::runtime_error("已有一个文件选择框打开");
    }
    webview2::ComRef<IFileOpenDialog> dialog;
    HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.put()));
    if (FAILED(result)) {
        throw std::runtime_error(hresult_text(result));
    }
    std::vector<std::wstring> names, specs;
    for (const auto& filter : request.filters) {
        names.push_back(platform::win32::to_wide(filter.label));
        std::string joined;
        for (const auto& pattern : filter.patterns) {
            // The patterns "*.zip" and "*.jar" become "*.zip;*.jar", the form the dialog expects.
            joined += (joined.empty() ? "" : ";") + pattern;
        }
        specs.push_back(platform::win32::to_wide(joined));
    }
    // The specs hold bare pointers into names and specs. They are taken only now that both vectors
    // have stopped growing, since a reallocation could move the characters; both must outlive
    // SetFileTypes.
    std::vector<COMDLG_FILTERSPEC> types;
    for (size_t i = 0; i < names.size(); ++i) {
        types.push_back({names[i].c_str(), specs[i].c_str()});
    }
    dialog->SetTitle((request.folder ? FOLDER_DIALOG_TITLE : FILE_DIALOG_TITLE).c_str());
    if (!types.empty()) {
        dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
        // File types are counted from 1.
        dialog->SetFileTypeIndex(1);
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's default options. FOS_FORCEFILESYSTEM limits the choice to items with a
    // file system path, which is asked for below; FOS_NOCHANGEDIR keeps the process's current
    // directory.
    options |= FOS_PATHMUSTEXIST | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    dialog->SetOptions(request.folder ? options | FOS_PICKFOLDERS : options | FOS_FILEMUSTEXIST);
    if (!request.start_folder.empty()) {
        webview2::ComRef<IShellItem> start;
        const std::wstring start_wide = platform::win32::to_wide(request.start_folder);
        // A start folder that cannot be resolved is not an error: the dialog opens where the
        // system chooses.
        if (SUCCEEDED(SHCreateItemFromParsingName(start_wide.c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(start.put())))) {
            dialog->SetFolder(start.get());
        }
    }

    // Set only around Show(), so end_run can close a dialog that is waiting. It is cleared before
    // the result is looked at, so the throws below leave no dialog marked as open.
    _open_dialog = webview2::ComRef<IFileDialog>::share(dialog.get());
    result = dialog->Show(_hwnd);
    _open_dialog.reset();
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return {};
    }
    if (FAILED(result)) {
        throw std::runtime_error(hresult_text(result));
    }
    webview2::ComRef<IShellItem> item;
    CoTaskText path;
    // The assignments keep the code of whichever step failed for the message; the path is asked
    // for only once there is an item.
    if (FAILED(result = dialog->GetResult(item.put())) ||
        FAILED(result = item->GetDisplayName(SIGDN_FILESYSPATH, path.put()))) {
        throw std::runtime_error(hresult_text(result));
    }
    return {path.utf8()};
}

}  // namespace tolvane::shell::win32
