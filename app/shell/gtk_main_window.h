#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/bridge/window.h"
#include "backend/common/json.h"
#include "shell/gui_dispatcher.h"
#include "shell/shell.h"
#include "shell/webkit_page_view.h"
#include "shell/worker_pool.h"

namespace tolvane::shell {

// The edge a press at (x, y) in a window of the given size resizes from, when it
// falls in the band at the window's border (frame::band_hit).
std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height, int band, int corner);

// "*.png" -> "*.[pP][nN][gG]": GTK 3 matches file name patterns case-sensitively.
std::string case_insensitive_glob(const std::string& pattern);

// The launcher's one window: frameless, resizable from a band at each edge, with
// the page filling the rest. Create it with std::make_shared on the GUI thread
// after GTK is initialised; every Window method may then be called from any thread.
class MainWindow final : public Window, public std::enable_shared_from_this<MainWindow> {
public:
    MainWindow(Json published_functions, PageCallHandler call_page);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Asked on the GUI thread at every close attempt; false keeps the window open.
    void set_close_handler(CloseHandler handler);
    // Called on the GUI thread when the window is gone: destroyed, or its engine
    // failed to start.
    void set_ended_handler(std::function<void()> handler);

    // Builds the window and its web view, shows it and loads the page (GUI thread).
    void open(const PageLocation& page, Rendering rendering);
    // Why the engine could not start, when it could not; the window is then gone.
    std::optional<std::string> start_failure() const { return _start_failure; }

    // GUI thread only; null once the window is gone.
    GtkWindow* gtk_window() const { return _window; }
    PageView* page() const { return _page.get(); }
    // The threads that run page calls, for every page this window loads.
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
    struct PointerPress {
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
        bool held = false;
        bool drag_armed = false;  // the page reported the press on a drag region
    };
    struct DialogOutcome;
    struct OpenDialog;
    // One file with these filters, or one folder (no filters) opened at start_folder.
    struct DialogRequest {
        bool folder = false;
        std::vector<FileFilter> filters;
        std::string start_folder;
    };

    void build_window();
    void arm_drag_from_page();
    void engine_failed(const std::string& why);
    void window_gone();
    std::vector<std::string> run_dialog(const DialogRequest& request);
    void show_dialog(const DialogRequest& request, std::shared_ptr<DialogOutcome> outcome);
    void settle_dialog(unsigned id, std::vector<std::string> paths);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_border_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_border_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean on_state_changed(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static gboolean on_page_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_page_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_page_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static void on_dialog_response(GtkNativeDialog* chooser, gint response, gpointer dialog);
    static void on_dialog_visibility(GObject* chooser, GParamSpec*, gpointer dialog);

    Json _published_functions;
    PageCallHandler _call_page;
    GuiDispatcher _dispatcher;
    std::shared_ptr<WorkerPool> _workers = std::make_shared<WorkerPool>();

    // GUI thread only.
    CloseHandler _close_handler;
    std::function<void()> _ended_handler;
    GtkWindow* _window = nullptr;
    std::unique_ptr<PageView> _page;
    std::optional<std::string> _start_failure;
    PointerPress _last_press;
    std::vector<std::unique_ptr<OpenDialog>> _dialogs;
    unsigned _next_dialog_id = 1;
    const char* _band_cursor = nullptr;
};

}  // namespace tolvane::shell
