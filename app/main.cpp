// Entry point: logging, settings, bridge, then the window on WebKitGTK.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "backend/bridge/bridge.h"
#include "backend/bridge/page_api.h"
#include "backend/config/config.h"
#include "backend/logger/logger.h"
#include "closing_handler.h"
#include "platform/platform.h"
#include "shell/glib_log_route.h"
#include "shell/main_window.h"

namespace {

using tolvane::shell::MainWindow;
using tolvane::shell::PageLocation;
using tolvane::shell::Rendering;

constexpr const char* PROGRAM_NAME = "tolvane-launcher";
constexpr const char* NO_DISPLAY_ERROR = "无法打开图形显示（DISPLAY / WAYLAND_DISPLAY 未设置或不可用）";
constexpr const char* INSTALL_HINT =
    "提示：若系统缺少 WebKitGTK 4.1 运行库或没有图形桌面，请安装 libwebkit2gtk-4.1-0 并在图形桌面中重试。";

// Download threads may still be running when the window goes: end the process
// without running static destructors underneath them. Partial downloads stay for
// a later resume.
[[noreturn]] void end_process(int status) {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& channel) { channel->flush(); });
    std::fflush(nullptr);
    std::_Exit(status);
}

[[noreturn]] void fail_to_start(const std::string& error) {
    auto app = tolvane::logger::channel(tolvane::logger::APP_CHANNEL);
    app->error("所有后端均启动失败：{}", error);
    app->error(INSTALL_HINT);
    end_process(EXIT_FAILURE);
}

// Shows the window with one rendering and runs the loop until the window is gone.
// Throws when the engine cannot start.
void run_engine(MainWindow& window, const PageLocation& page, Rendering rendering) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    window.set_ended_handler([loop] { g_main_loop_quit(loop); });
    try {
        window.open(page, rendering);
    } catch (...) {
        g_main_loop_unref(loop);
        throw;
    }
    g_main_loop_run(loop);
    window.set_ended_handler(nullptr);
    g_main_loop_unref(loop);
    if (const auto failure = window.start_failure()) {
        throw std::runtime_error(*failure);
    }
}

int run_launcher() {
    auto app = tolvane::logger::init_logging();
    tolvane::shell::route_glib_logging();
    app->info("Tolvane Launcher 启动，frozen={}", tolvane::platform::is_packaged() ? "True" : "False");

    auto config = std::make_shared<tolvane::Config>();
    auto bridge = std::make_shared<tolvane::Bridge>(config);
    const PageLocation page = tolvane::shell::resolve_page_location(tolvane::platform::resource_folder());

    g_set_prgname(PROGRAM_NAME);
    if (!gtk_init_check(nullptr, nullptr)) {
        fail_to_start(NO_DISPLAY_ERROR);
    }
    std::weak_ptr<tolvane::Bridge> weak_bridge = bridge;
    auto window = std::make_shared<MainWindow>(
        tolvane::published_function_list(), [weak_bridge](const std::string& method, const tolvane::Json& args) {
            auto target = weak_bridge.lock();
            if (!target) {
                throw std::runtime_error("启动器正在退出");
            }
            return tolvane::call_page_method(*target, method, args);
        });
    tolvane::attach_window(*bridge, window);
    window->set_close_handler([config, bridge, raw_window = window.get()] {
        return tolvane::handle_close_attempt(*config, *bridge, raw_window);
    });

    try {
        run_engine(*window, page, Rendering::standard);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        app->warn("WebKitGTK 启动失败，尝试关闭硬件加速的 WebKitGTK 后端：{}", error.what());
    }
    try {
        run_engine(*window, page, Rendering::software);
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        fail_to_start(error.what());
    }
}

}  // namespace

int main() {
    tolvane::shell::prepare_engine_environment();
    int status = EXIT_FAILURE;
    try {
        status = run_launcher();
    } catch (const std::exception& error) {
        if (tolvane::logger::current_log_file().empty()) {
            // No log folder or file: stderr is all there is.
            std::fprintf(stderr, "Tolvane Launcher: %s\n", error.what());
        } else {
            tolvane::logger::channel(tolvane::logger::APP_CHANNEL)->critical("启动失败：{}", error.what());
        }
    }
    end_process(status);
}
