/*
 * Runs the launcher's window on Windows around an Edge WebView2 control. Opening is a chain of
 * asynchronous steps, each begun from the one before: environment, host window, controller, page
 * scripts, first navigation. The callbacks of that chain carry a weak pointer and the attempt's
 * number, so an answer that comes too late is dropped. A failure in the chain goes to
 * engine_failed, and a run finishes in end_run, mostly by way of the destroyed window. Page
 * traffic passes through _host, while calls from other threads reach the GUI thread through
 * _dispatcher.
 */
#include "shell/webview2_main_window.h"

#include <shlwapi.h>
#include <windowsx.h>

#include <atomic>
#include <chrono>

#include "backend/logger/logger.h"
#include "platform/platform.h"
#include "shell/page_calls.h"
#include "shell/page_navigation.h"
#include "shell/page_scripts.h"
#include "shell/shell_log.h"
#include "shell/webview2_frame.h"
#include "shell/webview2_gui_posts.h"
#include "shell/webview2_messages.h"
#include "shell/webview2_options.h"
#include "shell/webview2_streams.h"
#include "shell/webview2_text.h"

namespace tolvane::shell::webview2 {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"TolvaneLauncherWindow";
constexpr const wchar_t* LOADER_DLL = L"WebView2Loader.dll";
constexpr const char* CREATE_ENVIRONMENT = "CreateCoreWebView2EnvironmentWithOptions";
constexpr int ICON_RESOURCE = 1;
// 96 dpi is a scale of 100 %: sizes in this code are written for it and multiplied by the window's
// dpi over this value.
constexpr int DEFAULT_DPI = 96;
constexpr UINT_PTR DRAG_TIMER = 1;

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader ships beside the program and is looked for nowhere else, so a stray
// copy on the search path is never picked up. A missing loader is an engine failure
// like any other.
CreateEnvironment environment_factory() {
    // Loaded once and kept for the life of the process. A failed load leaves it null, so the next
    // attempt tries the file again.
    static HMODULE loader = nullptr;
    if (!loader) {
        const auto path = platform::executable_path().parent_path() / LOADER_DLL;
        loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!loader) {
            throw EngineError("无法加载 WebView2Loader.dll：" +
                              win32::hresult_text(HRESULT_FROM_WIN32(GetLastError())));
        }
    }
    auto factory =
        reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(GetProcAddress(loader, CREATE_ENVIRONMENT)));
    if (!factory) {
        throw EngineError(std::string("WebView2Loader.dll 缺少 ") + CREATE_ENVIRONMENT);
    }
    return factory;
}

// GetDpiForWindow is looked up at run time because older Windows lacks it, and linking to it would
// keep the program from starting there. Without the function, without a window or when it answers
// 0, the result is 96, so callers can multiply by it unchecked.
UINT window_dpi(HWND hwnd) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = get_dpi && hwnd ? get_dpi(hwnd) : 0;
    return dpi ? dpi : DEFAULT_DPI;
}

// A second registration of the same class name would fail, so the first success is remembered for
// later runs. A failure is not remembered, and the caller reads its cause from the last error.
bool register_window_class(WNDPROC procedure) {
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

// Runs a script in the page without waiting for its result.
void execute_script(ICoreWebView2* view, const std::string& script) {
    // The wide text and the handler are temporaries that last until the call returns. That is
    // enough: the engine takes its own reference to the handler for as long as the script runs.
    view->ExecuteScript(platform::win32::to_wide(script).c_str(),
                        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                            IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; })
                            .get());
}

// Call it straight after the call that failed: almost every other system call in between may
// overwrite the thread's last error.
std::string last_error_text() {
    return win32::hresult_text(HRESULT_FROM_WIN32(GetLastError()));
}

bool primary_button_held() {
    // GetAsyncKeyState reports the physical buttons, so for a user who swapped them the primary
    // one is the right button. The high bit of its answer means that the button is down at this
    // moment.
    const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (GetAsyncKeyState(primary) & 0x8000) != 0;
}

// The work area of the monitor that holds most of `window`.
RECT work_area_of(const RECT& window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // GetMonitorInfoW refuses a structure whose cbSize is not set. A rectangle that lies on no
    // monitor gets the nearest one, so there is a work area to answer with.
    GetMonitorInfoW(MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

// A page file is served under our own origin; the development server is shown as it is.
std::string page_address_of(const PageLocation& page) {
    return page.served_folder.empty() ? page.address : std::string(PAGE_ORIGIN) + "/index.html";
}

}  // namespace

// The host's arguments read _content, the member, since the parameter has been moved from by then;
// this needs _content to be declared before _host. The two hooks capture this directly, so the
// host must not outlive the window object, which it cannot do as a member.
MainWindow::MainWindow(WindowContent content, std::filesystem::path program_folder, bool developer_tools)
    : _content(std::move(content)),
      _program_folder(std::move(program_folder)),
      _developer_tools(developer_tools),
      _workers(std::make_shared<WorkerPool>()),
      _host(*this, page_address_of(_content.page), _content.call_page, PageCallThreads::of(_workers),
            {[this] { arm_move(); }, [this](const std::string& why) { engine_failed(why); }}) {}

MainWindow::~MainWindow() {
    // DestroyWindow sends WM_DESTROY before it returns, and that runs window_gone and end_run on
    // this object. With the handler cleared first, nobody is told of the end by a half-destroyed
    // window. The system lets only the thread that created a window destroy it, so the last
    // reference has to go on the GUI thread.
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
    // Returns once the environment has been asked for; the rest arrives later through the GUI
    // thread's message loop. The object must already be held by a shared_ptr, since the callbacks
    // are tied to it with weak_from_this. The new attempt must begin before start_environment,
    // which captures its number.
    _attempts.begin();
    _host.restart();
    _dispatcher.reopen();

    try {
        start_environment(engine);
    } catch (...) {
        // A failure this early goes to the caller as the exception, not to the ended handler, so
        // what was just begun is undone here and open can be called again.
        _attempts.end();
        _dispatcher.close();
        throw;
    }
    // The limit spans both engine steps, environment and controller; controller_ready cancels it.
    _start_deadline = post_after(START_DEADLINE, [weak = weak_from_this(), run = _attempts.current()] {
        if (auto self = weak.lock(); self && self->_attempts.live(run)) {
            self->start_deadline_passed();
        }
    });
    // Without a timer the start goes on all the same, only with no limit on how long it may take.
    if (!_start_deadline) {
        shell_log()->warn("无法设置 WebView2 启动时限：{}", last_error_text());
    }
}

void MainWindow::start_environment(Engine engine) {
    const CreateEnvironment create_environment = environment_factory();
    ComRef<ICoreWebView2EnvironmentOptions> options;
    if (engine == Engine::fallback) {
        options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(SOFTWARE_RENDERING_ARGUMENTS));
    }
    // The folder depends on the engine chosen: WebView2 refuses an environment whose options
    // differ from those of one already running on the same data folder.
    const std::filesystem::path data_folder = engine_data_folder(_program_folder, engine);
    std::error_code ignored;
    std::filesystem::create_directories(data_folder, ignored);  // the engine reports what matters

    // The number is taken now, not when the answer comes. If this attempt fails and open starts
    // another, the old answer still carries the old number and is not mistaken for the new
    // attempt's.
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak = weak_from_this(), run = _attempts.current()](HRESULT result, ICoreWebView2Environment* environment) {
            if (auto self = weak.lock(); self && self->_attempts.live(run)) {
                self->environment_ready(result, environment);
            }
            return S_OK;
        });
    shell_log()->debug("starting Edge WebView2 ({:.3f} s after start)", seconds_since_start());
    // The null first argument means the WebView2 runtime installed on the system, and null options
    // mean its defaults. Failure has two ways out: an error returned here is thrown to open, while
    // one that turns up later reaches environment_ready through the handler.
    const HRESULT result = create_environment(nullptr, data_folder.c_str(), options.get(), handler.get());
    if (FAILED(result)) {
        throw EngineError("WebView2 环境创建失败：" + win32::hresult_text(result));
    }
}

// What has not come by now may never come; whatever still comes for this attempt is
// dropped, as after any other failure.
void MainWindow::start_deadline_passed() {
    // The timer has fired, so end_run must find no number to cancel. Which step hung shows in
    // _environment: it is set as soon as the first step succeeds, so a null one means that the
    // environment never came.
    _start_deadline = 0;
    const std::string seconds = std::to_string(START_DEADLINE.count());
    engine_failed(_environment ? "WebView2 控件创建超时（" + seconds + " 秒）"
                               : "WebView2 环境创建超时（" + seconds + " 秒）");
}

void MainWindow::environment_ready(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        // A success code with a null pointer counts as a failure too, and is then reported as
        // E_POINTER because the result itself names no error.
        engine_failed("WebView2 环境创建失败：" + win32::hresult_text(FAILED(result) ? result : E_POINTER));
        return;
    }
    // The pointer is only lent for the length of the callback, so a reference of our own is taken;
    // the controller and later the page responses are made from it.
    _environment = ComRef<ICoreWebView2Environment>::share(environment);
    // The window is made only once there is an environment, because the controller needs a parent
    // window. It stays hidden until controller_ready, so an engine that fails to start shows no
    // empty frame.
    if (!create_host_window()) {
        engine_failed("无法创建窗口：" + last_error_text());
        return;
    }
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [weak = weak_from_this(), run = _attempts.current()](HRESULT result, ICoreWebView2Controller* controller) {
            if (auto self = weak.lock(); self && self->_attempts.live(run)) {
                self->controller_ready(result, controller);
            }
            return S_OK;
        });
    const HRESULT created = _environment->CreateCoreWebView2Controller(_hwnd, handler.get());
    if (FAILED(created)) {
        engine_failed("WebView2 控件创建失败：" + win32::hresult_text(created));
    }
}

bool MainWindow::create_host_window() {
    if (!register_window_class(window_procedure)) {
        return false;
    }
    // Frameless to begin with; adapt_frame_style gives it back a frame to resize by.
    const DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    // The last argument is how the window procedure finds this object: WM_NCCREATE brings it
    // along. While this call runs, _hwnd is still null and messages get the default treatment. The
    // size here is provisional, since the scale is known only once the window exists on a monitor.
    _hwnd = CreateWindowExW(WS_EX_APPWINDOW, WINDOW_CLASS, TITLE, style, 0, 0, WIDTH, HEIGHT, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!_hwnd) {
        return false;
    }
    // 900 x 600 at the window's scale, centred in the work area of its monitor.
    const UINT dpi = window_dpi(_hwnd);
    // At 144 dpi the 900 x 600 become 1350 x 900. In a work area of 1920 x 1040 that starts at (0,
    // 0), the window is then placed at left (1920 - 1350) / 2 = 285 and top (1040 - 900) / 2 = 70.
    const int width = MulDiv(WIDTH, static_cast<int>(dpi), DEFAULT_DPI);
    const int height = MulDiv(HEIGHT, static_cast<int>(dpi), DEFAULT_DPI);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const int left = area.left + ((area.right - area.left) - width) / 2;
    const int top = area.top + ((area.bottom - area.top) - height) / 2;
    SetWindowPos(_hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

// The resizable frame comes back, the title bar stays away, and the system
// recomputes the frame while the window keeps its size and place.
void MainWindow::adapt_frame_style() {
    // Both style calls return 0 for a failure but also for a style that really is 0, and they
    // leave the last error alone on success. Only an error cleared beforehand and set afterwards
    // proves a failure.
    SetLastError(0);
    const LONG_PTR style = GetWindowLongPtrW(_hwnd, GWL_STYLE);
    std::string failure;
    if (style == 0 && GetLastError() != 0) {
        failure = last_error_text();
    } else {
        SetLastError(0);
        if (SetWindowLongPtrW(_hwnd, GWL_STYLE, win32::frameless_resizable_style(style)) == 0 && GetLastError() != 0) {
            failure = last_error_text();
        } else if (!SetWindowPos(_hwnd, nullptr, 0, 0, 0, 0, win32::FRAME_CHANGED_FLAGS)) {
            failure = last_error_text();
        }
    }
    // SWP_SHOWWINDOW among FRAME_CHANGED_FLAGS is what normally makes the window visible. When a
    // step before it failed, the window has to be shown here or it would stay hidden; it then just
    // may lack the frame to resize by.
    if (!failure.empty()) {
        logger::channel(logger::APP_CHANNEL)->warn("给窗口添加 WS_THICKFRAME 失败：{}", failure);
        ShowWindow(_hwnd, SW_SHOWNORMAL);
    }
}

void MainWindow::controller_ready(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        engine_failed("WebView2 控件创建失败：" + win32::hresult_text(FAILED(result) ? result : E_POINTER));
        return;
    }
    // Setting _controller switches on the parts of handle_message and fit_page_to_window that were
    // skipped so far, such as hiding the page while minimized and passing on the focus.
    _controller = ComRef<ICoreWebView2Controller>::share(controller);
    if (FAILED(_controller->get_CoreWebView2(_view.put())) || !_view) {
        engine_failed("WebView2 控件没有网页视图");
        return;
    }
    // The engine is up and the window about to show: from here on it has its own
    // failure paths, and a slow first page is the page's business.
    cancel_delayed_post(std::exchange(_start_deadline, 0));
    // Settings, events and the file filter come before the first navigation: settings take hold
    // with the next navigation, and a page served under our own origin could not load without the
    // filter and its handler.
    configure_settings();
    connect_view_events();
    serve_page_files();

    adapt_frame_style();  // also shows the window
    // The controller covers nothing until it is given bounds, and they depend on the client area
    // that the new frame style has just changed. The focus goes to the page last, so that typing
    // works without a click first.
    fit_page_to_window();
    _controller->put_IsVisible(TRUE);
    _controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    add_page_scripts_then_navigate();
}

void MainWindow::configure_settings() {
    ComRef<ICoreWebView2Settings> settings;
    // Without the settings object the engine's defaults stay in force and the window opens all the
    // same.
    if (FAILED(_view->get_Settings(settings.put())) || !settings) {
        return;
    }
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(_developer_tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    // The later interfaces are asked for, not assumed: an older installed runtime does not have
    // them, the query then gives null and that refinement is left out.
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        // Reload, find, print and the like belong to a browser, not to this window.
        keys->put_AreBrowserAcceleratorKeysEnabled(_developer_tools ? TRUE : FALSE);
    }
    if (auto menus = _view.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
        // Text fields keep their cut/copy/paste menu; everything else gets none.
        EventRegistrationToken token{};
        menus->add_ContextMenuRequested(
            make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                IID_ICoreWebView2ContextMenuRequestedEventHandler,
                [developer_tools = _developer_tools](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                    // editable stays FALSE if the target cannot be read, so in doubt no menu
                    // appears. Marking the request handled without offering a menu of our own is
                    // what suppresses it; leaving it alone lets the engine show its usual one.
                    ComRef<ICoreWebView2ContextMenuTarget> target;
                    BOOL editable = FALSE;
                    if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target) {
                        target->get_IsEditable(&editable);
                    }
                    if (!editable && !developer_tools) {
                        args->put_Handled(TRUE);
                    }
                    return S_OK;
                })
                .get(),
            &token);
    } else {
        // An older runtime can only switch the menus on or off as a whole, so here text fields
        // lose theirs too unless developer tools are on.
        settings->put_AreDefaultContextMenusEnabled(_developer_tools ? TRUE : FALSE);
    }
}

// Both scripts run at the start of every document, reloads included, before the
// page's own scripts. They are registered asynchronously: the first page is opened
// once both are in place.
void MainWindow::add_page_scripts_then_navigate() {
    const std::string api = scripts::page_api_script(_content.published_functions, POST_CALL_SCRIPT);
    const std::string shell = scripts::shell_script(POST_MESSAGE_SCRIPT);
    // Shared by the two callbacks, which run after this function has returned. It goes from 2 to 1
    // to 0, whichever script is finished first, and the step to 0 opens the page. A script that
    // fails never lowers it, so the page is not opened without its API.
    auto remaining = std::make_shared<int>(2);
    for (const std::string& script : {api, shell}) {
        const HRESULT added = _view->AddScriptToExecuteOnDocumentCreated(
            platform::win32::to_wide(script).c_str(),
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [weak = weak_from_this(), run = _attempts.current(), remaining](HRESULT result, LPCWSTR) {
                    auto self = weak.lock();
                    if (!self || !self->_attempts.live(run)) {
                        return S_OK;
                    }
                    if (FAILED(result)) {
                        self->engine_failed("WebView2 无法加入页面脚本：" + win32::hresult_text(result));
                    } else if (--*remaining == 0) {
                        self->navigate();
                    }
                    return S_OK;
                })
                .get());
        // Refused at once, so no callback will come for this script; the loop stops and a script
        // not yet added is left out.
        if (FAILED(added)) {
            engine_failed("WebView2 无法加入页面脚本：" + win32::hresult_text(added));
            return;
        }
    }
}

void MainWindow::navigate() {
    _host.load();
}

// One of the calls the host makes on the engine, which is why it was given *this in the
// constructor. A refusal here is a failure of the whole engine, whereas a page that starts to load
// and then fails is reported to the host by navigation_completed.
void MainWindow::load(const std::string& address) {
    const HRESULT navigated = _view->Navigate(platform::win32::to_wide(address).c_str());
    if (FAILED(navigated)) {
        engine_failed("WebView2 无法打开页面：" + win32::hresult_text(navigated));
    }
}

void MainWindow::evaluate(const std::string& script) {
    // The view is released in window_gone, and a script that comes after that has no page to run
    // in, so it is dropped.
    if (_view) {
        execute_script(_view.get(), script);
    }
}

void MainWindow::reload() {
    _view->Reload();
}

void MainWindow::connect_view_events() {
    // The tokens are not kept because no handler is ever taken off again; they go with the view.
    // The handlers hold the window weakly: a strong pointer would close a circle of view, handler
    // and window, and none of them would be freed.
    EventRegistrationToken token{};
    const auto weak = weak_from_this();
    _view->add_WebMessageReceived(make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                      IID_ICoreWebView2WebMessageReceivedEventHandler,
                                      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                          if (auto self = weak.lock()) {
                                              self->page_message(args);
                                          }
                                          return S_OK;
                                      })
                                      .get(),
                                  &token);
    _view->add_NavigationStarting(make_handler<ICoreWebView2NavigationStartingEventHandler>(
                                      IID_ICoreWebView2NavigationStartingEventHandler,
                                      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                          if (auto self = weak.lock()) {
                                              self->navigation_starting(args, true);
                                          }
                                          return S_OK;
                                      })
                                      .get(),
                                  &token);
    // Frames inside the page raise an event of their own, so both are needed for the host to judge
    // each navigation. The flag keeps a frame's load from being taken for a load of the page.
    _view->add_FrameNavigationStarting(make_handler<ICoreWebView2NavigationStartingEventHandler>(
                                           IID_ICoreWebView2NavigationStartingEventHandler,
                                           [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                               if (auto self = weak.lock()) {
                                                   self->navigation_starting(args, false);
                                               }
                                               return S_OK;
                                           })
                                           .get(),
                                       &token);
    _view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                  IID_ICoreWebView2ContentLoadingEventHandler,
                                  [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                      if (auto self = weak.lock()) {
                                          self->content_loading();
                                      }
                                      return S_OK;
                                  })
                                  .get(),
                              &token);
    _view->add_NavigationCompleted(make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                                       IID_ICoreWebView2NavigationCompletedEventHandler,
                                       [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                           if (auto self = weak.lock()) {
                                               self->navigation_completed(args);
                                           }
                                           return S_OK;
                                       })
                                       .get(),
                                   &token);
    _view->add_NewWindowRequested(make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                      IID_ICoreWebView2NewWindowRequestedEventHandler,
                                      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                          win32::CoTaskText uri;
                                          args->get_Uri(uri.put());
                                          shell_log()->warn("已拒绝打开新窗口：{}", uri.utf8());
                                          args->put_Handled(TRUE);  // and no window is given to it
                                          return S_OK;
                                      })
                                      .get(),
                                  &token);
    _view->add_ProcessFailed(make_handler<ICoreWebView2ProcessFailedEventHandler>(
                                 IID_ICoreWebView2ProcessFailedEventHandler,
                                 [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                     if (auto self = weak.lock()) {
                                         self->process_failed(args);
                                     }
                                     return S_OK;
                                 })
                                 .get(),
                             &token);
    if (auto downloads = _view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        // Nothing is ever saved as a download from inside the window.
        downloads->add_DownloadStarting(make_handler<ICoreWebView2DownloadStartingEventHandler>(
                                            IID_ICoreWebView2DownloadStartingEventHandler,
                                            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                                args->put_Cancel(TRUE);
                                                args->put_Handled(TRUE);
                                                return S_OK;
                                            })
                                            .get(),
                                        &token);
    }
}

void MainWindow::serve_page_files() {
    if (_content.page.served_folder.empty()) {
        return;
    }
    const std::wstring filter = platform::win32::to_wide(std::string(PAGE_ORIGIN) + "/*");
    // The engine raises WebResourceRequested only for addresses that match a filter, so without
    // this line the handler would never run. With the development server there is no folder to
    // serve, and its requests go over the network as usual.
    _view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    _view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [weak = weak_from_this()](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (auto self = weak.lock()) {
                    self->web_resource_requested(args);
                }
                return S_OK;
            })
            .get(),
        &token);
}

// --- failures and the end of a run --------------------------------------------------

void MainWindow::engine_failed(const std::string& why) {
    // One failure often brings others, such as a timeout followed by a late error. Only the first
    // gets past this line, so the teardown is posted once per attempt.
    if (!_attempts.fail(why)) {
        return;
    }
    // Not from inside the engine's own callback: tear down at the loop's next turn.
    GuiDispatcher::post([weak = weak_from_this(), run = _attempts.current()] {
        auto self = weak.lock();
        // The number is compared instead of asking whether the attempt is live, since it has just
        // failed and must still be torn down. If another attempt has begun before this turn of the
        // loop, its window is left alone.
        if (!self || self->_attempts.current() != run) {
            return;
        }
        if (self->_hwnd) {
            DestroyWindow(self->_hwnd);  // ends the run through window_gone
        } else {
            // The environment step failed before there was a window, so no WM_DESTROY will come to
            // end the run.
            self->end_run();
        }
    });
}

void MainWindow::window_gone() {
    // Runs inside WM_DESTROY, while the parent window still exists, and Close shuts the engine's
    // control down before the references go. Clearing _hwnd sends the window's remaining messages
    // to the default procedure.
    if (_controller) {
        _controller->Close();
    }
    _view.reset();
    _controller.reset();
    _hwnd = nullptr;
    end_run();
}

void MainWindow::end_run() {
    // Reached from the destroyed window or from a failure without one; only the first call of a
    // run gets through, so the ended handler hears of each run once.
    if (!_attempts.end()) {
        return;
    }
    cancel_delayed_post(std::exchange(_start_deadline, 0));
    _environment.reset();
    _host.engine_gone();
    _drag_press.reset();
    _dispatcher.close();
    // The dialog's own message loop may still be running further up this thread's stack. Closing
    // it with this code makes Show return as if the user had cancelled, and show_dialog hands back
    // an empty list.
    if (_open_dialog) {
        _open_dialog->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
    }
    // Told last, when the engine's objects are released and the dispatcher is closed, so a handler
    // that calls open again starts from a clean state.
    if (_ended_handler) {
        _ended_handler();
    }
}

// --- the host window ---------------------------------------------------------------

LRESULT CALLBACK MainWindow::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // _hwnd is null while CreateWindowExW runs and again after window_gone, so the first and the
    // last messages get the default treatment. The client area worked out by default during
    // creation is replaced when adapt_frame_style has the frame recomputed.
    if (!window || window->_hwnd != hwnd) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return window->handle_message(message, wparam, lparam);
}

// A case that returns has dealt with the message for good; one that breaks lets the system handle
// it as well, after our part.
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
            if (_controller) {
                // A hidden control lets the engine stop drawing while nobody can see the page; any
                // other size change makes it visible again.
                _controller->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
            }
            fit_page_to_window();
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (_controller) {
                // The engine cannot see its parent move, and it needs the new position to place
                // what it shows in windows of its own, such as drop-down lists.
                _controller->NotifyParentWindowPositionChanged();
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The system suggests a rectangle already scaled for the new monitor. Taking it sends
            // WM_SIZE in turn, and the page is fitted with a band for the new dpi.
            SetWindowPos(_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_GETMINMAXINFO:
            limit_maximized(reinterpret_cast<MINMAXINFO*>(lparam));
            return 0;
        case WM_WINDOWPOSCHANGING:
            // The structure is changed in place before the system acts on it, so the correction
            // costs no second move.
            keep_maximized_on_work_area(reinterpret_cast<WINDOWPOS*>(lparam));
            break;
        case WM_TIMER:
            if (wparam == DRAG_TIMER) {
                follow_drag();
                return 0;
            }
            break;
        case WM_SETFOCUS:
            if (_controller) {
                _controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_CLOSE:
            // The default procedure would destroy the window right away; the close handler must be
            // asked first.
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

// hit_test and fit_page_to_window both take the band from here, so the strip the page leaves free
// is the strip that resizes. At 144 dpi it is 6 * 144 / 96 = 9 pixels.
int MainWindow::resize_band() const {
    // A maximized window has no edge to drag: the page takes it all.
    if (IsZoomed(_hwnd)) {
        return 0;
    }
    return MulDiv(win32::RESIZE_BAND, static_cast<int>(window_dpi(_hwnd)), DEFAULT_DPI);
}

LRESULT MainWindow::hit_test(LPARAM lparam) {
    // The system is asked first, and whatever it finds outside the client area stands. The page's
    // own child window covers the inside, so it is mainly the band around it whose points reach
    // this window.
    const LRESULT system = DefWindowProcW(_hwnd, WM_NCHITTEST, 0, lparam);
    if (system != HTCLIENT) {
        return system;
    }
    // The coordinates are signed: on a monitor left of or above the primary one they are negative,
    // and the GET_ macros keep the sign where LOWORD and HIWORD would lose it.
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(_hwnd, &point);
    RECT client{};
    GetClientRect(_hwnd, &client);
    const int dpi = static_cast<int>(window_dpi(_hwnd));
    return win32::band_hit_test(point, {client.right, client.bottom}, resize_band(),
                                MulDiv(win32::RESIZE_CORNER, dpi, DEFAULT_DPI));
}

void MainWindow::fit_page_to_window() {
    // A minimized window has next to no client area; the page keeps its last bounds instead of
    // being laid out for that.
    if (!_controller || !_hwnd || IsIconic(_hwnd)) {
        return;
    }
    RECT client{};
    GetClientRect(_hwnd, &client);
    _controller->put_Bounds(win32::page_bounds(client, resize_band()));
}

// The frame stays for the system to resize by, but takes no room: the band that
// resizes is part of the client area (hit_test).
void MainWindow::compute_client_area(NCCALCSIZE_PARAMS* sizes) {
    // On entry the first rectangle is the proposed window, on return it is the client area. The
    // answer 0 in handle_message tells the system to use it as written here.
    const RECT window = sizes->rgrc[0];
    sizes->rgrc[0] = win32::client_area(window, work_area_of(window), IsZoomed(_hwnd));
}

// Without a title bar the system would maximize over the whole monitor, taskbar
// included.
void MainWindow::limit_maximized(MINMAXINFO* limits) {
    MONITORINFO monitor{}, primary{};
    monitor.cbSize = primary.cbSize = sizeof(MONITORINFO);
    // The point (0, 0) always lies on the primary monitor, whose size is needed because the system
    // reads the maximized size as meant for that one. If either monitor cannot be read, the limits
    // the system filled in stay.
    if (!GetMonitorInfoW(MonitorFromWindow(_hwnd, MONITOR_DEFAULTTONEAREST), &monitor) ||
        !GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary)) {
        return;
    }
    const SIZE primary_size{primary.rcMonitor.right - primary.rcMonitor.left,
                            primary.rcMonitor.bottom - primary.rcMonitor.top};
    const auto placement = win32::maximized_placement(primary_size, monitor.rcMonitor, monitor.rcWork);
    limits->ptMaxPosition = placement.position;
    limits->ptMaxSize = placement.size;
}

// What the system's maximized size cannot say (see maximized_placement) is put right
// as the window is placed.
void MainWindow::keep_maximized_on_work_area(WINDOWPOS* position) {
    if (!IsZoomed(_hwnd) || (position->flags & SWP_NOSIZE)) {
        return;
    }
    // The rectangle the window is about to take picks the monitor, so one maximized onto another
    // screen gets that screen's work area. With SWP_NOMOVE, x and y mean nothing, and the window's
    // present place is used.
    RECT proposed{position->x, position->y, position->x + position->cx, position->y + position->cy};
    if (position->flags & SWP_NOMOVE) {
        GetWindowRect(_hwnd, &proposed);
    }
    win32::fit_maximized(*position, work_area_of(proposed));
}

void MainWindow::close_requested() {
    if (!_close_handler) {
        DestroyWindow(_hwnd);
        return;
    }
    // The handler is told whether the page can still answer, because waiting for a reply from a
    // lost page would keep the window open for good.
    const PageState page = _host.page_lost() || !_view ? PageState::lost : PageState::answering;
    // Starts as true so that a handler that throws leaves it so, and the window closes.
    bool close = true;
    try {
        close = _close_handler(page);
    } catch (const std::exception& error) {
        // A failing handler must not trap the user in a window that cannot close.
        shell_log()->error("关闭处理失败，窗口照常关闭：{}", error.what());
    }
    // The handler may have destroyed the window itself, which clears _hwnd, so it is looked at
    // again.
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
    // This is where the pointer is when the report arrives, not where the button went down; the
    // threshold is measured from here. Arming again replaces the press and restarts the same
    // timer.
    _drag_press = press;
    SetTimer(_hwnd, DRAG_TIMER, DRAG_POLL_MILLISECONDS, nullptr);
}

void MainWindow::follow_drag() {
    // A WM_TIMER already on its way can still arrive after the timer was killed, and finds no
    // press to follow.
    if (!_drag_press) {
        disarm_move();
        return;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    const SIZE threshold{GetSystemMetrics(SM_CXDRAG), GetSystemMetrics(SM_CYDRAG)};
    switch (win32::drag_step(*_drag_press, cursor, primary_button_held(), threshold)) {
        case win32::DragStep::wait:
            return;
        case win32::DragStep::cancel:
            disarm_move();
            return;
        case win32::DragStep::move: {
            // Copied first, because disarm_move clears _drag_press and the position is needed for
            // the message below.
            const POINT press = *_drag_press;
            disarm_move();
            shell_log()->debug("moving the window from the page's drag region");
            // The page may hold the mouse, and the system's move loop needs it. A press on
            // HTCAPTION starts that loop even though the window shows no title bar; it is posted,
            // so the loop begins after this timer message is done.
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

// --- the page --------------------------------------------------------------------------

void MainWindow::page_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    win32::CoTaskText source;
    args->get_Source(source.put());
    if (!_host.from_page(source.utf8())) {
        return;  // only the launcher's own page speaks to the bridge
    }
    win32::CoTaskText text;
    // Fails when the page posted something other than a string; such a message is ignored.
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) {
        return;
    }
    // A shell message gets no answer. A call carries a number that goes back with its reply, so
    // that the page can tell which of its pending calls is meant.
    const PostedMessage message = parse_posted_message(text.utf8());
    if (message.kind == PostedMessage::Kind::shell) {
        _host.shell_message(message.text);
        return;
    }
    if (message.kind != PostedMessage::Kind::call) {
        return;  // without a number there is no promise to settle
    }
    // The call may take longer than the window lives, so the reply holds it weakly and is dropped
    // if the window is gone.
    _host.page_call(message.text, [weak = weak_from_this(), id = message.id](const std::string& envelope) {
        if (auto self = weak.lock()) {
            self->post_reply(id, envelope);
        }
    });
}

void MainWindow::post_reply(std::uint64_t id, const std::string& envelope) {
    if (!_view) {
        return;
    }
    _view->PostWebMessageAsString(platform::win32::to_wide(reply_text(id, envelope)).c_str());
}

void MainWindow::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool top_level) {
    win32::CoTaskText uri;
    args->get_Uri(uri.put());
    // Checked for frames as well as for the page. A navigation cancelled here is not reported as
    // started, so the host does not wait for it.
    if (!_host.allow_navigation(uri.utf8())) {
        args->put_Cancel(TRUE);
        return;
    }
    if (top_level) {
        UINT64 navigation = 0;
        // The engine's number for this navigation comes back in navigation_completed, so the host
        // can match an end with its start when one load overtakes another.
        args->get_NavigationId(&navigation);
        _host.load_started(navigation);
    }
}

void MainWindow::content_loading() {
    // Comes when the new document takes over, later than the start of the navigation: until then
    // the old page is still there, and it stays if the navigation leads to nothing.
    _host.document_replaced();
}

void MainWindow::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 navigation = 0;
    BOOL succeeded = FALSE;
    args->get_NavigationId(&navigation);
    args->get_IsSuccess(&succeeded);
    _host.load_finished(navigation, succeeded != FALSE);
}

void MainWindow::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    // A page process that hangs is treated like one that crashed, since in both cases the page no
    // longer answers.
    const bool browser_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (!browser_gone && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
        kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        return;  // helper processes (GPU, utilities) are restarted by the engine itself
    }
    // A reload needs the browser process: without it the page is gone for good.
    _host.process_gone(browser_gone ? ProcessEnd::for_good : ProcessEnd::crashed,
                       browser_gone ? "浏览器进程异常退出" : "网页进程异常退出");
}

void MainWindow::web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request || !_environment) {
        // Without a response set, the engine carries on with the request as if nobody had
        // listened.
        return;
    }
    win32::CoTaskText uri;
    request->get_Uri(uri.put());
    const std::string address = uri.utf8();
    std::optional<std::filesystem::path> file;
    // Three things can go wrong on the way from address to bytes: the address gives no path, the
    // path gives no file, or the file gives no stream. All three leave stream null and end in the
    // 404 below.
    if (const auto path = page_request_path(address)) {
        file = resolve_page_file(_content.page.served_folder, *path);
    }
    ComRef<IStream> stream;
    if (file) {
        stream = ComRef<IStream>::adopt(file_memory_stream(*file));
    }
    ComRef<ICoreWebView2WebResourceResponse> response;
    if (stream) {
        // no-cache makes the engine ask again before it uses a stored copy, so a page file
        // replaced on disk is not hidden behind an old one.
        const std::string headers = "Content-Type: " + page_mime_type(*file) + "\r\nCache-Control: no-cache";
        _environment->CreateWebResourceResponse(stream.get(), 200, L"OK", platform::win32::to_wide(headers).c_str(),
                                                response.put());
    } else {
        _environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain",
                                                response.put());
    }
    if (response) {
        args->put_Response(response.get());
    }
}

// --- Window: callable from any thread ---------------------------------------------

void MainWindow::evaluate_script(const std::string& script) {
    // Does not wait for the script to run. A window that is already gone is reported to the
    // caller, but one that goes between this check and the posted turn makes the script vanish
    // silently.
    if (_dispatcher.closed()) {
        throw WindowGoneError();
    }
    if (_dispatcher.on_gui_thread()) {
        _host.run_script(script);
        return;
    }
    GuiDispatcher::post([weak = weak_from_this(), script] {
        if (auto self = weak.lock(); self && !self->_attempts.ended()) {
            self->_host.run_script(script);
        }
    });
}

void MainWindow::minimize() {
    // invoke waits until the GUI thread has run the function, which is why a plain this is enough
    // here, unlike in the posted calls. _hwnd is looked at inside, on its own thread; before the
    // window exists the call does nothing.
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
        }
        // The system may refuse to bring a window forward while the user works in another program;
        // its taskbar button then flashes instead.
        SetForegroundWindow(_hwnd);
    });
}

void MainWindow::destroy() {
    _dispatcher.invoke([this] {
        if (_hwnd) {
            // Goes straight to WM_DESTROY, so unlike WM_CLOSE it does not ask the close handler.
            DestroyWindow(_hwnd);
        }
    });
}

bool MainWindow::is_maximized() {
    return _dispatcher.invoke([this] { return _hwnd && IsZoomed(_hwnd); });
}

// --- the open-file dialog -------------------------------------------------------------

std::vector<std::string> MainWindow::open_file_dialog(const std::vector<FileFilter>& filters) {
    return run_dialog({.folder = false, .filters = filters, .start_folder = {}});
}

std::vector<std::string> MainWindow::pick_folder_dialog(const std::string& start_folder) {
    return run_dialog({.folder = true, .filters = {}, .start_folder = start_folder});
}

std::vector<std::string> MainWindow::run_dialog(const DialogRequest& request) {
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
    // While Show runs its message loop, the GUI thread still takes posted calls, so a second
    // request can get here before the first dialog is closed.
    if (_open_dialog) {
        throw std::runtime_error("已有一个文件选择框打开");
    }
    ComRef<IFileOpenDialog> dialog;
    HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.put()));
    if (FAILED(result)) {
        throw std::runtime_error(win32::hresult_text(result));
    }
    std::vector<std::wstring> names, specs;
    for (const auto& filter : request.filters) {
        names.push_back(platform::win32::to_wide(filter.label));
        std::string joined;
        for (const auto& pattern : filter.patterns) {
            // Patterns of one filter are joined the way the dialog expects them: *.png and *.jpg
            // become *.png;*.jpg.
            joined += (joined.empty() ? "" : ";") + pattern;
        }
        specs.push_back(platform::win32::to_wide(joined));
    }
    // These entries only point into names and specs, so they are made after both lists are
    // complete: a list that grows moves its strings and would leave the pointers dangling.
    std::vector<COMDLG_FILTERSPEC> types;
    for (size_t i = 0; i < names.size(); ++i) {
        types.push_back({names[i].c_str(), specs[i].c_str()});
    }
    dialog->SetTitle(request.folder ? FOLDER_DIALOG_TITLE : DIALOG_TITLE);
    if (!types.empty()) {
        dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
        // The index counts from 1, so this selects the first filter.
        dialog->SetFileTypeIndex(1);
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's default options, not put in their place. FOS_FORCEFILESYSTEM limits
    // the choice to items that have a path, which is asked for below, and FOS_NOCHANGEDIR keeps
    // browsing from changing the working directory of the whole process.
    options |= FOS_PATHMUSTEXIST | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    dialog->SetOptions(request.folder ? options | FOS_PICKFOLDERS : options | FOS_FILEMUSTEXIST);
    if (!request.start_folder.empty()) {
        ComRef<IShellItem> start;
        const std::wstring start_wide = platform::win32::to_wide(request.start_folder);
        // A start folder that no longer exists or cannot be parsed is no error: the dialog then
        // opens where it would by default.
        if (SUCCEEDED(SHCreateItemFromParsingName(start_wide.c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(start.put())))) {
            dialog->SetFolder(start.get());
        }
    }

    // Kept only while the dialog is up, so that end_run can close it when the window goes.
    _open_dialog = ComRef<IFileDialog>::share(dialog.get());
    result = dialog->Show(_hwnd);
    _open_dialog.reset();
    // Cancelling is an ordinary answer, an empty list; other failures are thrown.
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return {};
    }
    if (FAILED(result)) {
        throw std::runtime_error(win32::hresult_text(result));
    }
    ComRef<IShellItem> item;
    win32::CoTaskText path;
    // The second call is made only if the first succeeded, and result keeps the code of the one
    // that failed.
    if (FAILED(result = dialog->GetResult(item.put())) ||
        FAILED(result = item->GetDisplayName(SIGDN_FILESYSPATH, path.put()))) {
        throw std::runtime_error(win32::hresult_text(result));
    }
    return {path.utf8()};
}

}  // namespace tolvane::shell::webview2
