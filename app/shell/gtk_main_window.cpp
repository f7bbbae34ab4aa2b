/*
 * Runs the frameless GTK main window, which hosts the page and offers window control and file
 * dialogs to other threads. GTK signals arrive in static handlers that get the MainWindow as user
 * data, while calls from elsewhere go through _dispatcher or GuiDispatcher::post. Resizing starts
 * from a border around the page, moving from a press that the page reports as a drag. However the
 * window ends, window_gone() does the teardown, and it also wakes the threads still waiting for a
 * dialog.
 */
#include "shell/gtk_main_window.h"

#include <cctype>
#include <condition_variable>
#include <mutex>

#include "shell/shell_log.h"
#include "shell/window_frame.h"

namespace tolvane::shell {

// Shared by the waiting thread and the OpenDialog, so it lives until both have let go. The settled
// flag is needed because an empty path list is also a valid result: it means cancelled.
struct MainWindow::DialogOutcome {
    std::mutex mutex;  // guards the two members below; written on the GUI thread
    std::condition_variable settled_signal;
    bool settled = false;
    std::vector<std::string> paths;
};

// Signal handlers get a raw pointer to this object, so it is held by unique_ptr: its address stays
// the same while _dialogs grows. Calls posted for later carry the id instead, because the object
// may be gone by then.
struct MainWindow::OpenDialog {
    MainWindow* owner;
    unsigned id;
    GObjectPtr<GtkFileChooserNative> chooser;
    std::shared_ptr<DialogOutcome> outcome;
};

namespace {

// Returns string literals, which lets on_border_motion compare names by pointer.
const char* cursor_name_for(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        case GDK_WINDOW_EDGE_EAST:
            return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
    }
    return nullptr;
}

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next) {
        paths.emplace_back(static_cast<const char*>(item->data));
    }
    // The caller owns both the list and the strings in it, so both are freed once copied.
    g_slist_free_full(names, g_free);
    return paths;
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height, int band, int corner) {
    switch (frame::band_hit(x, y, width, height, band, corner)) {
        case frame::BandHit::outside:
        case frame::BandHit::page:
            return std::nullopt;
        case frame::BandHit::north_west:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case frame::BandHit::north:
            return GDK_WINDOW_EDGE_NORTH;
        case frame::BandHit::north_east:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case frame::BandHit::west:
            return GDK_WINDOW_EDGE_WEST;
        case frame::BandHit::east:
            return GDK_WINDOW_EDGE_EAST;
        case frame::BandHit::south_west:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case frame::BandHit::south:
            return GDK_WINDOW_EDGE_SOUTH;
        case frame::BandHit::south_east:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    return std::nullopt;
}

// Spells out both cases of each ASCII letter, because GTK matches patterns case-sensitively:
// "*.7z" becomes "*.7[zZ]" and "*.zip" becomes "*.[zZ][iI][pP]".
std::string case_insensitive_glob(const std::string& pattern) {
    if (pattern.find('[') != std::string::npos) {
        return pattern;  // already a character class: leave it as written
    }
    std::string glob;
    for (const char c : pattern) {
        const auto byte = static_cast<unsigned char>(c);
        // The 0x80 limit keeps the bytes of multi-byte UTF-8 characters intact, whatever the
        // locale's isalpha says about them.
        if (std::isalpha(byte) && byte < 0x80) {
            glob += '[';
            glob += static_cast<char>(std::tolower(byte));
            glob += static_cast<char>(std::toupper(byte));
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

MainWindow::MainWindow(Json published_functions, PageCallHandler call_page)
    : _published_functions(std::move(published_functions)), _call_page(std::move(call_page)) {}

MainWindow::~MainWindow() {
    // Destroying the window runs window_gone() at once through the "destroy" signal; clearing the
    // handler first keeps it from being called during destruction.
    _ended_handler = nullptr;
    if (_window) {
        gtk_widget_destroy(GTK_WIDGET(_window));
    }
}

void MainWindow::set_close_handler(CloseHandler handler) {
    _close_handler = std::move(handler);
}

void MainWindow::set_ended_handler(std::function<void()> handler) {
    _ended_handler = std::move(handler);
}

void MainWindow::open(const PageLocation& page, Rendering rendering) {
    _start_failure.reset();
    build_window();
    PageHostHooks hooks;
    hooks.drag_requested = [this] { arm_drag_from_page(); };
    hooks.engine_failed = [this](const std::string& why) { engine_failed(why); };
    _page = std::make_unique<PageView>(page, rendering, _published_functions, _call_page, _workers, std::move(hooks));
    GtkWidget* view = _page->widget();
    // The page's widget must ask for these events for the handlers below to see them. Motion is
    // requested only while a button is down, which is enough for the drag check.
    gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON_MOTION_MASK);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_page_press), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_page_release), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_page_motion), this);
    gtk_container_add(GTK_CONTAINER(_window), view);
    // window_gone() closes the dispatcher, and evaluate_script() throws while it is closed, so
    // this comes before the page is shown and loaded.
    _dispatcher.reopen();
    gtk_widget_show_all(GTK_WIDGET(_window));
    _page->load();
}

void MainWindow::build_window() {
    // Clears what an earlier window left behind. A stale _band_cursor would make on_border_motion
    // skip setting the cursor on the new surface.
    _last_press = {};
    _band_cursor = nullptr;
    _window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(_window, frame::TITLE);
    gtk_window_set_default_size(_window, frame::WIDTH, frame::HEIGHT);
    gtk_window_set_decorated(_window, FALSE);
    gtk_window_set_resizable(_window, TRUE);
    // The border is the resize band: presses there reach the window, not the page.
    gtk_container_set_border_width(GTK_CONTAINER(_window), frame::RESIZE_BAND);
    // Unlike the page's mask, this one asks for motion without a button held, so that the resize
    // cursor can follow a hovering pointer.
    gtk_widget_add_events(GTK_WIDGET(_window), GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(_window, "button-press-event", G_CALLBACK(on_border_press), this);
    g_signal_connect(_window, "motion-notify-event", G_CALLBACK(on_border_motion), this);
    g_signal_connect(_window, "window-state-event", G_CALLBACK(on_state_changed), this);
}

void MainWindow::engine_failed(const std::string& why) {
    // Stored before the window is torn down, so the reason is already there when _ended_handler
    // runs.
    _start_failure = why;
    // Not from inside the web view's own signal: tear down at the loop's next turn.
    GuiDispatcher::post([weak = weak_from_this()] {
        // By the time this runs, the object may have been freed or the window closed another way;
        // both cases do nothing.
        if (auto self = weak.lock(); self && self->_window) {
            gtk_widget_destroy(GTK_WIDGET(self->_window));
        }
    });
}

// The order matters: _window is cleared first so that later calls find no window, and the ended
// handler runs last, when page, dispatcher and dialogs are already finished. Each settle_dialog()
// call removes the front entry, which ends the loop, and gives its waiting thread an empty list.
void MainWindow::window_gone() {
    _window = nullptr;
    _page.reset();
    _dispatcher.close();
    while (!_dialogs.empty()) {
        settle_dialog(_dialogs.front()->id, {});
    }
    if (_ended_handler) {
        _ended_handler();
    }
}

// --- signals of the window ----------------------------------------------------

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (!window->_close_handler) {
        // FALSE lets GTK go on to destroy the window, which leads to on_destroy; TRUE keeps it
        // open.
        return FALSE;
    }
    const PageState page = window->_page && window->_page->page_lost() ? PageState::lost : PageState::answering;
    try {
        // The handler returns true to allow closing, the reverse of what GTK expects, hence the
        // swap.
        return window->_close_handler(page) ? FALSE : TRUE;
    } catch (const std::exception& error) {
        // A failing handler must not trap the user in a window that cannot close.
        shell_log()->error("关闭处理失败，窗口照常关闭：{}", error.what());
        return FALSE;
    }
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    static_cast<MainWindow*>(self)->window_gone();
}

gboolean MainWindow::on_border_press(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // Events from child widgets can also reach this handler, with coordinates relative to their
    // own GdkWindow, so only those of the window's own surface count. A border width of 0 means
    // the window is maximized or full-screen and has no band.
    if (event->window != gtk_widget_get_window(widget) || event->type != GDK_BUTTON_PRESS ||
        gtk_container_get_border_width(GTK_CONTAINER(widget)) == 0) {
        return FALSE;
    }
    const auto edge = resize_edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget),
                                     gtk_widget_get_allocated_height(widget), frame::RESIZE_BAND, frame::RESIZE_CORNER);
    if (!edge || event->button != GDK_BUTTON_PRIMARY) {
        return FALSE;
    }
    // The window manager carries out the resize from here on, which is why it needs root
    // coordinates and the event's time.
    gtk_window_begin_resize_drag(window->_window, *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

gboolean MainWindow::on_border_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (event->window != surface) {
        return FALSE;
    }
    const auto edge = resize_edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget),
                                     gtk_widget_get_allocated_height(widget), frame::RESIZE_BAND, frame::RESIZE_CORNER);
    const char* name =
        edge && gtk_container_get_border_width(GTK_CONTAINER(widget)) > 0 ? cursor_name_for(*edge) : nullptr;
    // Pointer comparison is enough, since the names are literals from cursor_name_for. The cursor
    // is touched only when the pointer crosses into another zone; a null name brings back the
    // default one.
    if (name != window->_band_cursor) {
        window->_band_cursor = name;
        GdkCursor* cursor = name ? gdk_cursor_new_from_name(gdk_window_get_display(surface), name) : nullptr;
        gdk_window_set_cursor(surface, cursor);
        // gdk_window_set_cursor keeps its own reference, so the one from creation is dropped here.
        if (cursor) {
            g_object_unref(cursor);
        }
    }
    return FALSE;
}

gboolean MainWindow::on_state_changed(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
    // A maximized or full-screen window has no edge to drag: the page takes it all.
    const bool filling = event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    // The width of 0 doubles as the signal that makes on_border_press and on_border_motion ignore
    // the band.
    gtk_container_set_border_width(GTK_CONTAINER(widget), filling ? 0 : frame::RESIZE_BAND);
    return FALSE;
}

gboolean MainWindow::on_page_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // A double click also sends an event of type GDK_2BUTTON_PRESS, which must not overwrite the
    // record of the plain press.
    if (event->type == GDK_BUTTON_PRESS) {
        window->_last_press = {event->button, event->x_root, event->y_root, event->time, true, false};
    }
    return FALSE;
}

gboolean MainWindow::on_page_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // Releasing another button leaves the press alone: letting go of the right button does not
    // cancel a drag held with the left.
    if (event->button == window->_last_press.button) {
        window->_last_press.held = false;
        window->_last_press.drag_armed = false;
    }
    return FALSE;
}

// The move starts only once the pointer leaves the drag threshold, so clicks and
// double clicks on the title bar still reach the page.
gboolean MainWindow::on_page_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    PointerPress& press = window->_last_press;
    if (!press.drag_armed || !press.held || !window->_window) {
        return FALSE;
    }
    // Measured from the press in root coordinates. With a threshold of 8, a press at x 400 and a
    // pointer at 405 gives dx 5 and no move yet; at 409, dx is 9 and the move starts.
    const int dx = static_cast<int>(event->x_root - press.x_root);
    const int dy = static_cast<int>(event->y_root - press.y_root);
    if (!gtk_drag_check_threshold(widget, 0, 0, dx, dy)) {
        return FALSE;
    }
    // Cleared before the window manager takes over the pointer, because the release may then not
    // arrive here and the next motion would start a second move.
    press.drag_armed = false;
    press.held = false;
    shell_log()->debug("moving the window from the page's drag region");
    gtk_window_begin_move_drag(window->_window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), event->time);
    return FALSE;
}

// Called through the drag_requested hook. If the button went up before the page's report came in,
// on_page_release has already cleared the hold, so a quick click arms nothing.
void MainWindow::arm_drag_from_page() {
    // The page reports the press after the fact; only a press still held counts.
    if (_last_press.held && _last_press.button == GDK_BUTTON_PRIMARY) {
        _last_press.drag_armed = true;
    }
}

// --- Window: callable from any thread ---------------------------------------------

void MainWindow::evaluate_script(const std::string& script) {
    if (_dispatcher.closed()) {
        throw WindowGoneError();
    }
    if (_dispatcher.on_gui_thread()) {
        if (_page) {
            _page->run_script(script);
        }
        return;
    }
    GuiDispatcher::post([weak = weak_from_this(), script] {
        if (auto self = weak.lock(); self && self->_page) {
            self->_page->run_script(script);
        }
    });
}

void MainWindow::minimize() {
    // _window is tested inside the call, not before it, because window_gone() may clear it before
    // the call gets its turn.
    _dispatcher.invoke([this] {
        if (_window) {
            gtk_window_iconify(_window);
        }
    });
}

void MainWindow::maximize() {
    _dispatcher.invoke([this] {
        if (_window) {
            gtk_window_maximize(_window);
        }
    });
}

void MainWindow::restore() {
    _dispatcher.invoke([this] {
        if (_window) {
            // Undoes both states, so a window minimized while maximized comes back at its normal
            // size.
            gtk_window_unmaximize(_window);
            gtk_window_deiconify(_window);
        }
    });
}

void MainWindow::present() {
    _dispatcher.invoke([this] {
        if (_window) {
            // Raising and focusing alone does not bring back a minimized window under every window manager.
            gtk_window_deiconify(_window);
            gtk_window_present(_window);
        }
    });
}

void MainWindow::destroy() {
    _dispatcher.invoke([this] {
        if (_window) {
            // This emits "destroy" without a "delete-event", so the close handler is not asked.
            gtk_widget_destroy(GTK_WIDGET(_window));
        }
    });
}

bool MainWindow::is_maximized() {
    // The window manager applies maximize() later, so this may still be false right after that
    // call.
    return _dispatcher.invoke([this] { return _window && gtk_window_is_maximized(_window); });
}

std::vector<std::string> MainWindow::take_dropped_files() {
    return _dispatcher.invoke([this] { return _page ? _page->take_dropped_files() : std::vector<std::string>{}; });
}

// --- the open-file dialog -------------------------------------------------------------

std::vector<std::string> MainWindow::open_file_dialog(const std::vector<FileFilter>& filters) {
    return run_dialog({.folder = false, .filters = filters, .start_folder = {}});
}

std::vector<std::string> MainWindow::pick_folder_dialog(const std::string& start_folder) {
    return run_dialog({.folder = true, .filters = {}, .start_folder = start_folder});
}

std::vector<std::string> MainWindow::run_dialog(const DialogRequest& request) {
    // The signals that settle a dialog arrive on the GUI thread; waiting there would block them
    // and never end.
    if (_dispatcher.on_gui_thread()) {
        throw std::runtime_error("文件对话框不能在界面线程上等待");
    }
    auto outcome = std::make_shared<DialogOutcome>();
    _dispatcher.invoke([&] { show_dialog(request, outcome); });
    std::unique_lock lock(outcome->mutex);
    // The predicate covers a dialog settled before the wait begins, as well as spurious wakeups.
    outcome->settled_signal.wait(lock, [&] { return outcome->settled; });
    return outcome->paths;
}

void MainWindow::show_dialog(const DialogRequest& request, std::shared_ptr<DialogOutcome> outcome) {
    if (!_window) {
        throw WindowGoneError();
    }
    auto dialog = std::make_unique<OpenDialog>();
    dialog->owner = this;
    dialog->id = _next_dialog_id++;
    dialog->outcome = std::move(outcome);
    dialog->chooser.reset(gtk_file_chooser_native_new(
        request.folder ? frame::FOLDER_DIALOG_TITLE : frame::FILE_DIALOG_TITLE, _window,
        request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(dialog->chooser.get());
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (!request.start_folder.empty()) {
        gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
    }
    for (const auto& filter : request.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.label.c_str());
        for (const auto& pattern : filter.patterns) {
            gtk_file_filter_add_pattern(gtk_filter, case_insensitive_glob(pattern).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
    // The handlers keep a bare pointer to the OpenDialog. It stays valid when the unique_ptr moves
    // into _dialogs, and settle_dialog() disconnects them before freeing it.
    g_signal_connect(dialog->chooser.get(), "response", G_CALLBACK(on_dialog_response), dialog.get());
    g_signal_connect(dialog->chooser.get(), "notify::visible", G_CALLBACK(on_dialog_visibility), dialog.get());
    GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog->chooser.get());
    gtk_native_dialog_set_modal(native, TRUE);
    // Must be listed before it is shown, since settle_dialog() finds dialogs only through this
    // list.
    _dialogs.push_back(std::move(dialog));
    gtk_native_dialog_show(native);
}

void MainWindow::on_dialog_response(GtkNativeDialog* chooser, gint response, gpointer data) {
    auto* dialog = static_cast<OpenDialog*>(data);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        paths = chosen_files(GTK_FILE_CHOOSER(chooser));
    }
    // This frees the OpenDialog, so nothing after it may use that pointer.
    dialog->owner->settle_dialog(dialog->id, std::move(paths));
}

void MainWindow::on_dialog_visibility(GObject* chooser, GParamSpec*, gpointer data) {
    auto* dialog = static_cast<OpenDialog*>(data);
    // Becoming visible triggers this notification as well; only hiding matters here.
    if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(chooser))) {
        return;
    }
    // A response, when there is one, follows this notification at once; a dialog
    // hidden without one is settled as cancelled at the loop's next turn.
    GuiDispatcher::post([weak = dialog->owner->weak_from_this(), id = dialog->id] {
        // If a response has settled the dialog meanwhile, its id is no longer listed and this does
        // nothing. Without the call, a dialog hidden with no response would leave its thread
        // waiting.
        if (auto self = weak.lock()) {
            self->settle_dialog(id, {});
        }
    });
}

// An unknown id is ignored, so settling twice is harmless and the first result stands.
void MainWindow::settle_dialog(unsigned id, std::vector<std::string> paths) {
    for (auto it = _dialogs.begin(); it != _dialogs.end(); ++it) {
        if ((*it)->id != id) {
            continue;
        }
        std::unique_ptr<OpenDialog> dialog = std::move(*it);
        _dialogs.erase(it);
        // Disconnected before hiding, because the hide would otherwise run on_dialog_visibility
        // for a dialog that is already being settled.
        g_signal_handlers_disconnect_by_data(dialog->chooser.get(), dialog.get());
        if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(dialog->chooser.get()))) {
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog->chooser.get()));
        }
        {
            // Flag and paths change under one lock, so the waiting thread sees them together.
            std::lock_guard lock(dialog->outcome->mutex);
            dialog->outcome->settled = true;
            dialog->outcome->paths = std::move(paths);
        }
        dialog->outcome->settled_signal.notify_all();
        return;
    }
}

}  // namespace tolvane::shell
