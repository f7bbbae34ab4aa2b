// The Linux engine set: a GTK 3 window around a WebKitGTK 4.1 web view. The two
// engines are WebKit with its usual rendering and WebKit with hardware acceleration off.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "shell/gtk_handles.h"
#include "shell/gtk_log_route.h"
#include "shell/gtk_main_window.h"
#include "shell/shell.h"

namespace tolvane::shell {
namespace {

constexpr const char* PROGRAM_NAME = "tolvane-launcher";
constexpr const char* NO_DISPLAY_ERROR = "无法打开图形显示（DISPLAY / WAYLAND_DISPLAY 未设置或不可用）";
constexpr const char* FALLBACK_WARNING = "WebKitGTK 启动失败，尝试关闭硬件加速的 WebKitGTK 后端：";
constexpr const char* INSTALL_HINT =
    "提示：若系统缺少 WebKitGTK 4.1 运行库或没有图形桌面，请安装 libwebkit2gtk-4.1-0 并在图形桌面中重试。";

using MainLoop = CHandle<GMainLoop, g_main_loop_unref>;

// Keeps the page location, the close handler and the window between calls: create_window stores
// what run later opens, so run needs a window to exist first.
class GtkShell final : public Shell {
public:
    GtkShell() { route_glib_logging(); }

    // create_window hands out shared ownership, so the window may outlive this shell; clearing
    // both handlers keeps it from calling back into what went with the shell.
    ~GtkShell() override {
        if (_window) {
            _window->set_close_handler(nullptr);
            _window->set_ended_handler(nullptr);
        }
    }

    std::shared_ptr<Window> create_window(WindowContent content) override {
        g_set_prgname(PROGRAM_NAME);
        // gtk_init_check reports a missing display by returning FALSE, where gtk_init would end
        // the process, so the caller gets an EngineError it can handle.
        if (!gtk_init_check(nullptr, nullptr)) {
            throw EngineError(NO_DISPLAY_ERROR);
        }
        _page = std::move(content.page);
        _window = std::make_shared<MainWindow>(std::move(content.published_functions), std::move(content.call_page));
        // Passes on a handler that was set before the window existed; set_close_handler covers one
        // that is set later.
        _window->set_close_handler(_close_handler);
        return _window;
    }

    void set_close_handler(CloseHandler handler) override {
        _close_handler = std::move(handler);
        if (_window) {
            _window->set_close_handler(_close_handler);
        }
    }

    // Opens the page and blocks in a GLib main loop until the window's ended handler quits it. Any
    // engine other than primary opens the same window with software rendering.
    void run(Engine engine) override {
        const MainLoop loop(g_main_loop_new(nullptr, FALSE));
        // The lambda holds a bare pointer to a loop that is freed when run returns, so the handler
        // is cleared on both ways out, after a throw and after the loop.
        _window->set_ended_handler([raw = loop.get()] { g_main_loop_quit(raw); });
        try {
            _window->open(_page, engine == Engine::primary ? Rendering::standard : Rendering::software);
        } catch (...) {
            _window->set_ended_handler(nullptr);
            throw;
        }
        g_main_loop_run(loop.get());
        _window->set_ended_handler(nullptr);
        // The ended handler fires both for a destroyed window and for an engine that failed to
        // start; only start_failure tells them apart, so it is read once the loop has stopped.
        if (const auto failure = _window->start_failure()) {
            throw EngineError(*failure);
        }
    }

    std::string fallback_warning(const std::string& error) const override { return FALLBACK_WARNING + error; }
    std::string install_hint() const override { return INSTALL_HINT; }

    // With no window there are no workers to wait for, which counts as success.
    bool shut_down(std::chrono::milliseconds bound) override { return !_window || _window->workers().shut_down(bound); }

private:
    CloseHandler _close_handler;
    PageLocation _page;
    std::shared_ptr<MainWindow> _window;
};

}  // namespace

void prepare_process() {
    prepare_engine_environment();
    prepare_script_engine();
    turn_off_memory_monitor();
}

std::unique_ptr<Shell> make_shell() {
    return std::make_unique<GtkShell>();
}

void show_start_message(const std::string& text) {
    g_set_prgname(PROGRAM_NAME);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Tolvane Launcher: %s\n", text.c_str());
        return;
    }
    // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
    // gtk_dialog_run spins its own loop, so no main loop has to be running.
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Tolvane Launcher");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace tolvane::shell
