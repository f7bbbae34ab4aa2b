#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/common/json.h"
#include "shell/gtk_handles.h"
#include "shell/page_calls.h"
#include "shell/page_files.h"
#include "shell/page_host.h"
#include "shell/worker_pool.h"

namespace tolvane::shell {

enum class Rendering { standard, software };

// Sets what the web engine reads only from the environment; call first thing in main,
// before any thread starts. A value the user set keeps its value.
void prepare_engine_environment();
// The launcher's own choice for its page's script engine, also read from the
// environment only: the same rules as above.
void prepare_script_engine();
// The launcher's own choice to run the engine without its memory watch: the same rules.
void turn_off_memory_monitor();

// The web view with the page API published into every page it loads; the page
// itself is the host's. Lives on the GUI thread: every method must be called there.
class PageView : private PageEngine {
public:
    // Page calls run on `workers`, which may outlive the view.
    PageView(PageLocation page, Rendering rendering, Json published_functions, PageCallHandler call_page,
             std::shared_ptr<WorkerPool> workers, PageHostHooks hooks);
    ~PageView() override;
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(_view); }
    WebKitWebView* web_view() const { return _view; }

    void load();
    // The page's web process is gone and no reload is coming: nothing in the page
    // can answer any more.
    bool page_lost() const { return _host.page_lost(); }
    // Runs the script in the page, or keeps it for the next page to finish loading.
    void run_script(const std::string& script) { _host.run_script(script); }
    // The local files of the last drop onto the page, handed out once.
    std::vector<std::string> take_dropped_files() { return _host.take_dropped_files(); }

private:
    void load(const std::string& address) override;
    void evaluate(const std::string& script) override;
    void reload() override;

    void create_context();
    void publish_page_api(const Json& published_functions);
    void connect_view_signals();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer served_page);
    static gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer self);
    static gboolean on_shell_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer);
    static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                      guint, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    PageLocation _page;
    PageHost _host;

    GObjectPtr<WebKitWebContext> _context;
    GObjectPtr<WebKitUserContentManager> _content;
    WebKitWebView* _view = nullptr;  // floating until packed; held with a reference of ours

    std::uint64_t _navigation = 0;  // the latest load's number, for the host

    // What the drag under way offers, read while it moves over the view, and whether
    // it was dropped before its data came.
    GObjectPtr<GdkDragContext> _offer_context;  // held so that a later drag cannot take its address
    std::vector<std::string> _offered_files;
    GObjectPtr<GdkDragContext> _dropped_context;
};

}  // namespace tolvane::shell
