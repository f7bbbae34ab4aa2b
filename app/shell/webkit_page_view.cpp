#include "shell/webkit_page_view.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <utility>

#include "backend/logger/logger.h"
#include "shell/page_files.h"
#include "shell/page_scripts.h"
#include "shell/shell_log.h"

namespace tolvane::shell {
namespace {

// WebKit's message handlers, taken once at document start so that the page cannot
// swap them later.
constexpr const char* POST_CALL =
    "((channel) => (text) => channel.postMessage(text))(window.webkit.messageHandlers.kelCall)";
constexpr const char* POST_SHELL_MESSAGE =
    "((channel) => (text) => channel.postMessage(text))(window.webkit.messageHandlers.kelShell)";

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A page call's reply handle and the script context to build its value in; both
// belong to the GUI thread, so the holder is only ever released there.
struct PendingReply {
    CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    GObjectPtr<JSCContext> context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

    void answer(const std::string& envelope) const {
        GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

// Replies travel as JSON text that the page parses: a script value would lose the
// order of object keys on its way between the processes.
void answer_now(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& envelope) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// The end-to-end tests drive the real launcher through WebKit's WebDriver. Only
// their own build of these sources lets a driver in; the shipped one never does.
#ifdef TOLVANE_AUTOMATION
constexpr gboolean AUTOMATION_BUILD = TRUE;
#else
constexpr gboolean AUTOMATION_BUILD = FALSE;
#endif

void allow_automation(WebKitWebContext* context, PageView* page) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer page) {
                                              return static_cast<PageView*>(page)->web_view();
                                          }),
                                          view);
                     }),
                     page);
}

// Skia paints the page's tiles on the CPU; compositing stays on the GPU with the DMABUF renderer
// (the split WebKitGTK used up to 2.44). Painting through GL compiles and keeps a shader program
// per kind of paint: with a software GL that is LLVM code in the web process, about 45 MB of its
// idle memory for this page, and no faster for a page this light.
constexpr const char* CPU_PAINTING_VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// The page's script runs in JavaScriptCore's interpreter only. Its compilers keep
// machine code and their own working memory in the web process, about 10 MB for this
// page, and buy nothing a page of a few event handlers and lists can feel.
constexpr const char* SCRIPT_COMPILERS_VARIABLE = "JSC_useJIT";

// The engine's watch on memory: a thread of the program that reads the system's memory use
// every 5 s, and more often as it fills, down to every second (as beside a running game); in the
// web process a timer that reads the whole of /proc/self/smaps to weigh the page. Between
// them they were most of an idle launcher's wake-ups and CPU. What they would release is
// the page's memory cache, which the cache model already keeps small; the kernel still
// reclaims what the game needs.
constexpr const char* MEMORY_MONITOR_VARIABLE = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

// The local files of a text/uri-list; other addresses are no files of this machine.
std::vector<std::string> local_files(GtkSelectionData* data) {
    std::vector<std::string> files;
    CHandle<gchar*, g_strfreev> uris(gtk_selection_data_get_uris(data));
    for (gchar** uri = uris.get(); uri && *uri; ++uri) {
        if (GText path{g_filename_from_uri(*uri, nullptr, nullptr)}) {
            files.emplace_back(path.get());
        }
    }
    return files;
}

}  // namespace

void prepare_engine_environment() {
    g_setenv(CPU_PAINTING_VARIABLE, "1", FALSE);
}

void prepare_script_engine() {
    g_setenv(SCRIPT_COMPILERS_VARIABLE, "0", FALSE);
}

void turn_off_memory_monitor() {
    g_setenv(MEMORY_MONITOR_VARIABLE, "1", FALSE);
}

PageView::PageView(PageLocation page, Rendering rendering, Json published_functions, PageCallHandler call_page,
                   std::shared_ptr<WorkerPool> workers, PageHostHooks hooks)
    : _page(std::move(page)),
      _host(*this, _page.address, std::move(call_page), PageCallThreads::of(std::move(workers)), std::move(hooks)) {
    create_context();
    publish_page_api(published_functions);

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    g_object_set(settings.get(), "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
                 "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE, nullptr);
    if (rendering == Rendering::software) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    _view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", _context.get(), "user-content-manager",
                                         _content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                         AUTOMATION_BUILD, nullptr));
    g_object_ref_sink(_view);
    connect_view_signals();
}

PageView::~PageView() {
    g_signal_handlers_disconnect_by_data(_content.get(), this);
    g_signal_handlers_disconnect_by_data(_view, this);
    g_object_unref(_view);
}

void PageView::create_context() {
    _context.reset(webkit_web_context_new());
    // A moderate memory cache: the browser's default keeps up to a hundred MB of
    // decoded thumbnails from earlier result pages for as long as the launcher sits
    // beside the game; the disk cache still serves them again without the network.
    webkit_web_context_set_cache_model(_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (AUTOMATION_BUILD) {
        allow_automation(_context.get(), this);
    }
    if (_page.served_folder.empty()) {
        return;
    }
    auto* security = webkit_web_context_get_security_manager(_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
    webkit_web_context_register_uri_scheme(_context.get(), PAGE_SCHEME, on_scheme_request, new PageLocation(_page),
                                           [](gpointer page) { delete static_cast<PageLocation*>(page); });
}

void PageView::publish_page_api(const Json& published_functions) {
    _content.reset(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(_content.get(), scripts::CALL_CHANNEL,
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(_content.get(), scripts::SHELL_CHANNEL,
                                                                           nullptr);
    const std::string signal = "script-message-with-reply-received::";
    g_signal_connect(_content.get(), (signal + scripts::CALL_CHANNEL).c_str(), G_CALLBACK(on_page_call), this);
    g_signal_connect(_content.get(), (signal + scripts::SHELL_CHANNEL).c_str(), G_CALLBACK(on_shell_message), this);

    // At document start of every page, reloads included, before the page's own scripts.
    for (const std::string& source :
         {scripts::page_api_script(published_functions, POST_CALL), scripts::shell_script(POST_SHELL_MESSAGE)}) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(_content.get(), script);
        webkit_user_script_unref(script);
    }
}

void PageView::connect_view_signals() {
    g_signal_connect(_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(_view, "context-menu", G_CALLBACK(on_context_menu), this);
    // Before WebKit's own handlers: it goes on to give the page its drag events and its drop.
    g_signal_connect(_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

void PageView::load() {
    _host.load();
}

void PageView::load(const std::string& address) {
    webkit_web_view_load_uri(_view, address.c_str());
}

void PageView::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageView::reload() {
    webkit_web_view_reload(_view);
}

// --- the local scheme --------------------------------------------------------

void PageView::on_scheme_request(WebKitURISchemeRequest* request, gpointer served_page) {
    const auto& page = *static_cast<const PageLocation*>(served_page);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    std::optional<std::filesystem::path> file;
    if (uri) {
        const char* host = g_uri_get_host(uri);
        if (host && std::string(host) == PAGE_HOST) {
            file = resolve_page_request(page, g_uri_get_path(uri));
        }
        g_uri_unref(uri);
    }
    if (!file) {
        shell_log()->debug("page file not found: {}", webkit_uri_scheme_request_get_uri(request));
        finish_with_status(request, 404, "Not Found");
        return;
    }
    GObjectPtr<GFile> source(g_file_new_for_path(file->c_str()));
    GError* raw_error = nullptr;
    GObjectPtr<GFileInputStream> stream(g_file_read(source.get(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    std::error_code size_error;
    const auto size = std::filesystem::file_size(*file, size_error);
    if (!stream || size_error) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    const std::string mime_type = page_mime_type(*file);
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
    // Scripts read headers, not the response's MIME type: give them the same.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- messages from the page --------------------------------------------------

gboolean PageView::on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
    GText text(jsc_value_to_string(message));
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    static_cast<PageView*>(self)->_host.page_call(
        text ? text.get() : "",
        [pending = std::move(pending)](const std::string& envelope) { pending->answer(envelope); });
    return TRUE;
}

gboolean PageView::on_shell_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    GText text(jsc_value_to_string(message));
    static_cast<PageView*>(self)->_host.shell_message(text ? text.get() : "");
    answer_now(message, reply, "null");
    return TRUE;
}

// --- page loads ----------------------------------------------------------------

void PageView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<PageView*>(self);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            view->_host.load_started(++view->_navigation);
            break;
        case WEBKIT_LOAD_COMMITTED:
            view->_host.document_replaced();
            break;
        case WEBKIT_LOAD_FINISHED:
            // A failed load finishes too, and WebKit then shows its error page in the view.
            view->_host.load_finished(view->_navigation, true);
            break;
        default:
            break;
    }
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    auto* view = static_cast<PageView*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is ever saved as a download from inside the window.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        view->_host.refuse_new_window(address);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!view->_host.allow_navigation(address)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Scripts ask for their windows here (window.open) without a policy decision.
GtkWidget* PageView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<PageView*>(self)->_host.refuse_new_window(address ? address : "");
    return nullptr;
}

gboolean PageView::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    // Text fields keep their cut/copy/paste menu; reload, back and inspect stay hidden.
    return !webkit_hit_test_result_context_is_editable(hit);
}

// --- files dropped onto the page ---------------------------------------------------

// WebKit asks for the drag's data while it moves over the view, before any drop: what
// it offers becomes the host's only once the user lets go over the page.
void PageView::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                     guint, gpointer self) {
    auto* view = static_cast<PageView*>(self);
    if (!data || gtk_selection_data_get_length(data) < 0) {
        return;
    }
    std::vector<std::string> files = local_files(data);
    if (files.empty()) {
        return;  // the drag's other forms of the same data come here too
    }
    view->_offer_context.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
    view->_offered_files = std::move(files);
    if (view->_dropped_context.get() == context) {
        view->_dropped_context.reset();
        view->_offer_context.reset();
        view->_host.files_dropped(std::exchange(view->_offered_files, {}));
    }
}

gboolean PageView::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self) {
    auto* view = static_cast<PageView*>(self);
    if (view->_offer_context.get() == context && !view->_offered_files.empty()) {
        view->_offer_context.reset();
        view->_host.files_dropped(std::exchange(view->_offered_files, {}));
    } else {
        view->_dropped_context.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
    }
    return FALSE;
}

void PageView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    const std::string why =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "网页进程超出内存限制" : "网页进程异常退出";
    const ProcessEnd end = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? ProcessEnd::for_good : ProcessEnd::crashed;
    static_cast<PageView*>(self)->_host.process_gone(end, why);
}

}  // namespace tolvane::shell
