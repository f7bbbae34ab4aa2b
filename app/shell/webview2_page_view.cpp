/*
 * Shows the launcher's page in an Edge WebView2 control and carries the traffic between that page
 * and a PageHost. start() continues through callbacks: environment_ready() has the owner create
 * the window, controller_ready() sets up the view, and the first page opens once its scripts are
 * registered. After that, engine events become calls on _host, and page calls get their replies
 * through post_reply(). Start callbacks carry the run they belong to, so one that arrives after
 * its run has ended or failed is dropped. Later start failures meet in engine_failed(); end()
 * closes the run, while detach() closes the control itself.
 */
#include "shell/webview2_page_view.h"

#include <chrono>

#include "platform/platform.h"
#include "shell/page_files.h"
#include "shell/page_scripts.h"
#include "shell/shell_log.h"
#include "shell/webview2_messages.h"
#include "shell/webview2_options.h"
#include "shell/win32_gui_posts.h"
#include "shell/win32_streams.h"
#include "shell/win32_text.h"

namespace tolvane::shell::webview2 {
namespace {

// An engine event that reaches the view only while it lives: the engine may call
// after the view is gone.
template <typename Interface, typename Event>
ComRef<Interface> view_event(const IID& iid, std::weak_ptr<PageView> view, Event event) {
    // The handler holds only a weak reference: the view owns its handlers, so a strong one would
    // form a cycle and keep PageView alive. The lock keeps it alive while the event runs. `auto*`
    // lets this one helper serve events with different argument types.
    return make_handler<Interface>(iid, [view = std::move(view), event = std::move(event)](ICoreWebView2*, auto* args) {
        if (const auto self = view.lock()) {
            event(*self, args);
        }
        return S_OK;
    });
}

constexpr const wchar_t* LOADER_DLL = L"WebView2Loader.dll";
// Narrow text, unlike the DLL name, because GetProcAddress takes export names as char strings.
constexpr const char* CREATE_ENVIRONMENT = "CreateCoreWebView2EnvironmentWithOptions";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader ships beside the program and is looked for nowhere else, so a stray
// copy on the search path is never picked up. A missing loader is an engine failure
// like any other.
CreateEnvironment environment_factory() {
    // Loaded once and kept for the life of the process, so a second start reuses it. A failed load
    // leaves it null, and the next start tries again.
    static HMODULE loader = nullptr;
    if (!loader) {
        const auto path = platform::executable_path().parent_path() / LOADER_DLL;
        // With a full path, this flag makes Windows look for the DLL's own dependencies beginning
        // in the DLL's folder instead of the program's usual search order.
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

// Runs a script in the page without waiting for its result.
void execute_script(ICoreWebView2* view, const std::string& script) {
    view->ExecuteScript(platform::win32::to_wide(script).c_str(),
                        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                            IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; })
                            .get());
}

// Must be called straight after the call that failed, since any further Windows call may overwrite
// the thread's last error.
std::string last_error_text() {
    return win32::hresult_text(HRESULT_FROM_WIN32(GetLastError()));
}

// A page file is served under our own origin; the development server is shown as it is.
std::string page_address_of(const PageLocation& page) {
    // A served page gets PAGE_ORIGIN + "/index.html"; when the engine requests it,
    // page_request_path() cuts that back to "/index.html", which is then looked up in the served
    // folder.
    return page.served_folder.empty() ? page.address : std::string(PAGE_ORIGIN) + "/index.html";
}

}  // namespace

// The callbacks given to _host hold a plain `this`: no shared_ptr owns the object during
// construction, so weak_from_this() would still be empty here. The later engine callbacks can and
// do use it.
PageView::PageView(const WindowContent& content, std::filesystem::path program_folder, bool developer_tools,
                   std::shared_ptr<WorkerPool> workers, PageViewHooks hooks)
    : _published_functions(content.published_functions),
      _page(content.page),
      _program_folder(std::move(program_folder)),
      _developer_tools(developer_tools),
      _hooks(std::move(hooks)),
      _host(*this, page_address_of(content.page), content.call_page, PageCallThreads::of(std::move(workers)),
            {[this] { _hooks.drag_requested(); }, [this](const std::string& why) { engine_failed(why); }}) {}

// --- starting the engine ---------------------------------------------------------

void PageView::start(Engine engine) {
    // Begins a new run before anything is requested, because the callbacks created below capture
    // _attempts.current() to recognise their own run.
    _attempts.begin();
    _host.restart();
    try {
        start_environment(engine);
    } catch (...) {
        // A start that throws is reported to the caller by the exception alone. Ending the run
        // here keeps a late callback from reporting it a second time; no deadline has been set
        // yet.
        _attempts.end();
        throw;
    }
    // Two checks guard the deadline: the weak reference covers a view that is gone, the run covers
    // a view that has moved on. If the first start fails and the fallback engine is started, a
    // deadline left from the first does not fail the second.
    _start_deadline = win32::post_after(START_DEADLINE, [weak = weak_from_this(), run = _attempts.current()] {
        if (auto self = weak.lock(); self && self->_attempts.live(run)) {
            self->start_deadline_passed();
        }
    });
    if (!_start_deadline) {
        // Not fatal: the start goes on, only without a time limit.
        shell_log()->warn("无法设置 WebView2 启动时限：{}", last_error_text());
    }
}

void PageView::start_environment(Engine engine) {
    const CreateEnvironment create_environment = environment_factory();
    ComRef<ICoreWebView2EnvironmentOptions> options;
    if (engine == Engine::fallback) {
        // Only the fallback engine passes options; otherwise the pointer stays null and the loader
        // uses its defaults. adopt() takes over the reference that `new` created instead of adding
        // another.
        options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(SOFTWARE_RENDERING_ARGUMENTS));
    }
    // The folder depends on the engine because WebView2 refuses to share a data folder that is in
    // use by a browser started with different options, and the two engines differ in their
    // switches.
    const std::filesystem::path data_folder = engine_data_folder(_program_folder, engine);
    std::error_code ignored;
    std::filesystem::create_directories(data_folder, ignored);  // the engine reports what matters

    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak = weak_from_this(), run = _attempts.current()](HRESULT result, ICoreWebView2Environment* environment) {
            if (auto self = weak.lock(); self && self->_attempts.live(run)) {
                self->environment_ready(result, environment);
            }
            return S_OK;
        });
    shell_log()->debug("starting Edge WebView2 ({:.3f} s after start)", seconds_since_start());
    // The null first argument selects the WebView2 runtime installed on the machine. The result
    // covers only the request itself, and a refusal is thrown back through start(); the outcome of
    // the creation comes later, in environment_ready().
    const HRESULT result = create_environment(nullptr, data_folder.c_str(), options.get(), handler.get());
    if (FAILED(result)) {
        throw EngineError("WebView2 环境创建失败：" + win32::hresult_text(result));
    }
}

// What has not come by now may never come; whatever still comes for this attempt is
// dropped, as after any other failure.
void PageView::start_deadline_passed() {
    // This post has already fired, so its id is cleared; otherwise end() would try to cancel it.
    _start_deadline = 0;
    const std::string seconds = std::to_string(START_DEADLINE.count());
    // _environment shows how far the start got: set means that the controller was still awaited,
    // null that not even the environment had come.
    engine_failed(_environment ? "WebView2 控件创建超时（" + seconds + " 秒）"
                               : "WebView2 环境创建超时（" + seconds + " 秒）");
}

void PageView::environment_ready(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        // A success code with a null environment is reported as E_POINTER; the text of the success
        // code itself would hide the failure.
        engine_failed("WebView2 环境创建失败：" + win32::hresult_text(FAILED(result) ? result : E_POINTER));
        return;
    }
    // COM lends callback arguments only for the duration of the call, so the view takes a
    // reference of its own.
    _environment = ComRef<ICoreWebView2Environment>::share(environment);
    // The window is created only now, because the controller needs a parent window and an engine
    // that fails earlier then leaves no window behind.
    const HWND window = _hooks.create_window();
    if (!window) {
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
    const HRESULT created = _environment->CreateCoreWebView2Controller(window, handler.get());
    if (FAILED(created)) {
        // Reported through engine_failed() rather than thrown as in start_environment(): this code
        // runs inside an engine callback, start() returned long ago, and an exception must not
        // cross a COM call.
        engine_failed("WebView2 控件创建失败：" + win32::hresult_text(created));
    }
}

void PageView::controller_ready(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        engine_failed("WebView2 控件创建失败：" + win32::hresult_text(FAILED(result) ? result : E_POINTER));
        return;
    }
    _controller = ComRef<ICoreWebView2Controller>::share(controller);
    if (FAILED(_controller->get_CoreWebView2(_view.put())) || !_view) {
        engine_failed("WebView2 控件没有网页视图");
        return;
    }
    // The engine is up and the window about to show: from here on it has its own
    // failure paths, and a slow first page is the page's business.
    win32::cancel_delayed_post(std::exchange(_start_deadline, 0));
    // Settings, events and the file filter are all in place before the first navigation: settings
    // take effect with the next navigation, and a page loaded before serve_page_files() would find
    // nobody answering for PAGE_ORIGIN.
    configure_settings();
    connect_view_events();
    serve_page_files();

    // _controller is set by now, so place() and focus() have an effect when the owner calls them
    // from this hook; before this point they do nothing.
    _hooks.view_attached();
    _controller->put_IsVisible(TRUE);
    _controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    add_page_scripts_then_navigate();
}

// Works on a best-effort basis: without the settings object the engine's defaults stay and the
// start goes on. Settings newer than the basic interface are asked for by query(), which yields
// nothing on a runtime that lacks them.
void PageView::configure_settings() {
    ComRef<ICoreWebView2Settings> settings;
    if (FAILED(_view->get_Settings(settings.put())) || !settings) {
        return;
    }
    settings->put_IsScriptEnabled(TRUE);
    // Page calls, shell messages and file drops all arrive as web messages; with this off,
    // page_message() would never run.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(_developer_tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        // Reload, find, print and the like belong to a browser, not to this window.
        keys->put_AreBrowserAcceleratorKeysEnabled(_developer_tools ? TRUE : FALSE);
    }
    if (auto menus = _view.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
        // Text fields keep their cut/copy/paste menu; everything else gets none.
        EventRegistrationToken token{};
        // The handler needs just the developer-tools flag and captures a copy of it, so it
        // requires no reference to the view. The token is not kept, as the handler is never
        // removed and goes away with the web view.
        menus->add_ContextMenuRequested(
            make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                IID_ICoreWebView2ContextMenuRequestedEventHandler,
                [developer_tools = _developer_tools](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                    ComRef<ICoreWebView2ContextMenuTarget> target;
                    // Starts as FALSE, so a click whose target cannot be read counts as outside a
                    // text field and gets no menu.
                    BOOL editable = FALSE;
                    if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target) {
                        target->get_IsEditable(&editable);
                    }
                    if (!editable && !developer_tools) {
                        // Marking the event handled without showing a menu suppresses the engine's
                        // own.
                        args->put_Handled(TRUE);
                    }
                    return S_OK;
                })
                .get(),
            &token);
    } else {
        // Without the event there is no telling a text field from the rest, so the menus are
        // switched for the whole page, text fields included.
        settings->put_AreDefaultContextMenusEnabled(_developer_tools ? TRUE : FALSE);
    }
}

// Both scripts run at the start of every document, reloads included, before the
// page's own scripts. They are registered asynchronously: the first page is opened
// once both are in place.
void PageView::add_page_scripts_then_navigate() {
    const std::string api = scripts::page_api_script(_published_functions, POST_CALL_SCRIPT);
    const std::string shell = scripts::shell_script(POST_MESSAGE_SCRIPT);
    // Must equal the number of scripts in the loop below. The completions count it down 3, 2, 1,
    // 0, and the one that reaches 0 opens the page. With a count too low the page would open
    // before the last script is registered; too high, and it would never open. A plain int is
    // enough because WebView2 calls back on the GUI thread.
    auto remaining = std::make_shared<int>(3);
    for (const std::string& script : {api, shell, std::string(DROP_SCRIPT)}) {
        const HRESULT added = _view->AddScriptToExecuteOnDocumentCreated(
            platform::win32::to_wide(script).c_str(),
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [weak = weak_from_this(), run = _attempts.current(), remaining](HRESULT result, LPCWSTR) {
                    auto self = weak.lock();
                    // Once one script has failed the run, the completions of the others stop here,
                    // so they can neither count down nor navigate.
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
        if (FAILED(added)) {
            engine_failed("WebView2 无法加入页面脚本：" + win32::hresult_text(added));
            return;
        }
    }
}

void PageView::navigate() {
    _host.load();
}

void PageView::load(const std::string& address) {
    const HRESULT navigated = _view->Navigate(platform::win32::to_wide(address).c_str());
    // Navigate() reports only an address it refuses outright. Whether the page really loaded is
    // learned in navigation_completed().
    if (FAILED(navigated)) {
        engine_failed("WebView2 无法打开页面：" + win32::hresult_text(navigated));
    }
}

void PageView::evaluate(const std::string& script) {
    // There is no view before controller_ready() or after detach(); a script sent then is dropped.
    if (_view) {
        execute_script(_view.get(), script);
    }
}

void PageView::reload() {
    _view->Reload();
}

void PageView::connect_view_events() {
    EventRegistrationToken token{};
    const auto weak = weak_from_this();
    _view->add_WebMessageReceived(
        view_event<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler, weak,
            [](PageView& self, ICoreWebView2WebMessageReceivedEventArgs* args) { self.page_message(args); })
            .get(),
        &token);
    // Top-level and frame navigations arrive as separate events with the same argument type. The
    // flag keeps them apart, so that only the top-level one counts as a page load.
    _view->add_NavigationStarting(view_event<ICoreWebView2NavigationStartingEventHandler>(
                                      IID_ICoreWebView2NavigationStartingEventHandler, weak,
                                      [](PageView& self, ICoreWebView2NavigationStartingEventArgs* args) {
                                          self.navigation_starting(args, true);
                                      })
                                      .get(),
                                  &token);
    _view->add_FrameNavigationStarting(view_event<ICoreWebView2NavigationStartingEventHandler>(
                                           IID_ICoreWebView2NavigationStartingEventHandler, weak,
                                           [](PageView& self, ICoreWebView2NavigationStartingEventArgs* args) {
                                               self.navigation_starting(args, false);
                                           })
                                           .get(),
                                       &token);
    // The document is reported as replaced when new content begins to load, not when a navigation
    // starts: a navigation can still be cancelled, and then the old page stays with its calls
    // still waiting.
    _view->add_ContentLoading(
        view_event<ICoreWebView2ContentLoadingEventHandler>(
            IID_ICoreWebView2ContentLoadingEventHandler, weak,
            [](PageView& self, ICoreWebView2ContentLoadingEventArgs*) { self._host.document_replaced(); })
            .get(),
        &token);
    _view->add_NavigationCompleted(
        view_event<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler, weak,
            [](PageView& self, ICoreWebView2NavigationCompletedEventArgs* args) { self.navigation_completed(args); })
            .get(),
        &token);
    // Uses make_handler directly because the request must be marked handled even when the view is
    // gone; left unhandled, the engine would open a window of its own.
    _view->add_NewWindowRequested(make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                      IID_ICoreWebView2NewWindowRequestedEventHandler,
                                      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                          win32::CoTaskText uri;
                                          args->get_Uri(uri.put());
                                          if (auto self = weak.lock()) {
                                              self->_host.refuse_new_window(uri.utf8());
                                          }
                                          args->put_Handled(TRUE);  // and no window is given to it
                                          return S_OK;
                                      })
                                      .get(),
                                  &token);
    _view->add_ProcessFailed(
        view_event<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler, weak,
            [](PageView& self, ICoreWebView2ProcessFailedEventArgs* args) { self.process_failed(args); })
            .get(),
        &token);
    if (auto downloads = _view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        // Nothing is ever saved as a download from inside the window.
        downloads->add_DownloadStarting(make_handler<ICoreWebView2DownloadStartingEventHandler>(
                                            IID_ICoreWebView2DownloadStartingEventHandler,
                                            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                                args->put_Cancel(TRUE);
                                                // Cancelling stops the download, and marking it
                                                // handled also keeps the engine's download panel
                                                // from appearing.
                                                args->put_Handled(TRUE);
                                                return S_OK;
                                            })
                                            .get(),
                                        &token);
    }
}

void PageView::serve_page_files() {
    // The development server answers over the network by itself, so its requests are not
    // intercepted.
    if (_page.served_folder.empty()) {
        return;
    }
    const std::wstring filter = platform::win32::to_wide(std::string(PAGE_ORIGIN) + "/*");
    // WebResourceRequested is raised only for addresses that match a registered filter. This one
    // covers each resource kind under PAGE_ORIGIN and leaves requests to other hosts alone.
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

void PageView::engine_failed(const std::string& why) {
    // The owner hears of a failure only when _attempts accepts it. The hook may lead the owner to
    // tear the view down or start again, so callers do no further work on the view after this
    // returns.
    if (_attempts.fail(why)) {
        _hooks.engine_failed();
    }
}

// Returns false and changes nothing when _attempts has no run to end, so the caller can tell
// whether this call ended it. The controller and view are left in place; detach() releases them.
bool PageView::end() {
    if (!_attempts.end()) {
        return false;
    }
    win32::cancel_delayed_post(std::exchange(_start_deadline, 0));
    _environment.reset();
    _host.engine_gone();
    return true;
}

void PageView::detach() {
    if (_controller) {
        // Close() shuts the web view down at once. Releasing the references alone would leave that
        // to whoever else still holds one. With both pointers cleared, later calls to place(),
        // evaluate() or post_reply() do nothing.
        _controller->Close();
    }
    _view.reset();
    _controller.reset();
}

// --- the controller in the window ------------------------------------------------------

void PageView::place(RECT bounds) {
    if (_controller) {
        _controller->put_Bounds(bounds);
    }
}

void PageView::set_visible(bool visible) {
    if (_controller) {
        _controller->put_IsVisible(visible ? TRUE : FALSE);
    }
}

void PageView::window_moved() {
    if (_controller) {
        // The engine does not notice its parent window moving by itself; without this call, popups
        // such as drop-down lists can open at the old position.
        _controller->NotifyParentWindowPositionChanged();
    }
}

void PageView::focus() {
    if (_controller) {
        // Keyboard focus on the host window does not pass into the page on its own; it has to be
        // moved there.
        _controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

// --- the page --------------------------------------------------------------------------

void PageView::page_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The sender's address comes from the engine, not from the message, so a page cannot claim
    // another one. It is checked before the text is read.
    win32::CoTaskText source;
    args->get_Source(source.put());
    if (!_host.from_page(source.utf8())) {
        return;  // only the launcher's own page speaks to the bridge
    }
    win32::CoTaskText text;
    // Fails when the page posted something other than a string. The shell's own scripts post JSON
    // text.
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) {
        return;
    }
    const PostedMessage message = parse_posted_message(text.utf8());
    if (message.kind == PostedMessage::Kind::shell) {
        _host.shell_message(message.text);
        return;
    }
    if (message.kind == PostedMessage::Kind::drop) {
        files_dropped(args);
        return;
    }
    if (message.kind != PostedMessage::Kind::call) {
        return;  // without a number there is no promise to settle
    }
    // The number travels with the reply: a call posted with id 7 is answered with {"id": 7,
    // "envelope": ...}, and the page's script settles the promise it stored under 7. The callback
    // holds the view weakly, since the call may finish after the view is gone.
    _host.page_call(message.text, [weak = weak_from_this(), id = message.id](const std::string& envelope) {
        if (auto self = weak.lock()) {
            self->post_reply(id, envelope);
        }
    });
}

// The engine hands the dropped files over as the message's additional objects; their
// paths never pass through the page.
void PageView::files_dropped(ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::vector<std::string> paths;
    auto with_objects =
        ComRef<ICoreWebView2WebMessageReceivedEventArgs>::share(args).query<ICoreWebView2WebMessageReceivedEventArgs2>(
            IID_ICoreWebView2WebMessageReceivedEventArgs2);
    ComRef<ICoreWebView2ObjectCollectionView> objects;
    UINT32 count = 0;
    if (!with_objects || FAILED(with_objects->get_AdditionalObjects(objects.put())) || !objects ||
        FAILED(objects->get_Count(&count))) {
        // Any failure on the way to the list ends as zero files, including a get_Count() that
        // failed. _host is still told of the drop, with an empty list.
        count = 0;
    }
    for (UINT32 index = 0; index < count; ++index) {
        ComRef<IUnknown> object;
        if (FAILED(objects->GetValueAtIndex(index, object.put())) || !object) {
            // One unreadable object does not spoil the rest: of three dropped files with the
            // second unreadable, the first and third are passed on in their order.
            continue;
        }
        const auto file = object.query<ICoreWebView2File>(IID_ICoreWebView2File);
        win32::CoTaskText path;
        // The holder takes the text once the call's own statement has ended.
        const HRESULT read = file ? file->get_Path(path.put()) : E_NOINTERFACE;
        if (SUCCEEDED(read) && path.text) {
            paths.push_back(path.utf8());
        }
    }
    _host.files_dropped(std::move(paths));
}

void PageView::post_reply(std::uint64_t id, const std::string& envelope) {
    // A call may finish after detach(); its reply then has no page to go to.
    if (!_view) {
        return;
    }
    _view->PostWebMessageAsString(platform::win32::to_wide(reply_text(id, envelope)).c_str());
}

void PageView::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool top_level) {
    win32::CoTaskText uri;
    args->get_Uri(uri.put());
    if (!_host.allow_navigation(uri.utf8())) {
        // A refused navigation is not reported to _host as a started load, and this applies to
        // frames as well as the page itself.
        args->put_Cancel(TRUE);
        return;
    }
    if (top_level) {
        UINT64 navigation = 0;
        args->get_NavigationId(&navigation);
        // The engine gives the same id to the matching completion, which navigation_completed()
        // passes on. A cancelled navigation completes too, as a failure, so the id is needed to
        // tell it from the load that was really started.
        _host.load_started(navigation);
    }
}

void PageView::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 navigation = 0;
    // Starts as FALSE, so a result that cannot be read counts as a failed load.
    BOOL succeeded = FALSE;
    args->get_NavigationId(&navigation);
    args->get_IsSuccess(&succeeded);
    _host.load_finished(navigation, succeeded != FALSE);
}

void PageView::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    const bool browser_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (!browser_gone && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
        kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        return;  // helper processes (GPU, utilities) are restarted by the engine itself
    }
    // A reload needs the browser process: without it the page is gone for good.
    _host.process_gone(browser_gone ? ProcessEnd::for_good : ProcessEnd::crashed,
                       browser_gone ? "浏览器进程异常退出" : "网页进程异常退出");
}

void PageView::web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request || !_environment) {
        // Leaving without a response hands the request back to the engine's normal loading.
        // _environment is needed to build a response and is already null between end() and
        // detach().
        return;
    }
    win32::CoTaskText uri;
    request->get_Uri(uri.put());
    const std::string address = uri.utf8();
    std::optional<std::filesystem::path> file;
    if (const auto path = page_request_path(address)) {
        // A request for "/assets/app.js?v=2" under PAGE_ORIGIN is looked up as "/assets/app.js".
        // The file stays empty when the address is elsewhere or resolve_page_request() finds
        // nothing for it.
        file = resolve_page_request(_page, *path);
    }
    ComRef<IStream> stream;
    if (file) {
        stream = ComRef<IStream>::adopt(win32::file_memory_stream(*file));
    }
    ComRef<ICoreWebView2WebResourceResponse> response;
    if (stream) {
        // The engine takes all headers as one string, separated by CR LF. "no-cache" makes it
        // check again before reusing a stored copy, so a changed page file is not hidden by an old
        // one.
        const std::string headers = "Content-Type: " + page_mime_type(*file) + "\r\nCache-Control: no-cache";
        _environment->CreateWebResourceResponse(stream.get(), 200, L"OK", platform::win32::to_wide(headers).c_str(),
                                                response.put());
    } else {
        // A file that was not found and one that could not be opened both get this answer. Without
        // it the engine would try the network for a host that does not resolve.
        _environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain",
                                                response.put());
    }
    if (response) {
        args->put_Response(response.get());
    }
}

}  // namespace tolvane::shell::webview2
