// Entry point: the application folder's claim, logging, settings, bridge, then the
// window shell of this platform.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "backend/bridge/bridge.h"
#include "backend/bridge/closing.h"
#include "backend/bridge/page_api.h"
#include "backend/bridge/window.h"
#include "backend/config/config.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

using tolvane::shell::Engine;
using tolvane::shell::EngineError;
using tolvane::shell::PageState;

// How long the end of the run waits for downloads and page calls to wind down.
// A cancelled transfer stops at its next progress callback, well inside this.
constexpr std::chrono::milliseconds END_OF_RUN_BOUND{1500};

// How long a later start waits for the running launcher to answer, or for a
// launcher that is ending to free the folder. A start that hands over ends well
// inside two seconds.
constexpr std::chrono::milliseconds HAND_OVER_BOUND{1500};
constexpr std::chrono::milliseconds FREE_FOLDER_PAUSE{50};
constexpr const char* UNREACHABLE_TEXT =
    "Tolvane Launcher 已在运行，但没有响应。请等它恢复，或在任务管理器中结束它后再启动。";

struct Folders {
    std::filesystem::path application;
    std::filesystem::path resources;
};

// The one place that asks the platform where the launcher lives.
Folders program_folders() {
    return {tolvane::platform::application_folder(), tolvane::platform::resource_folder()};
}

int fail_to_start(const tolvane::shell::Shell& shell, const std::string& error) {
    auto app = tolvane::logger::channel(tolvane::logger::APP_CHANNEL);
    app->error("所有后端均启动失败：{}", error);
    app->error(shell.install_hint());
    return EXIT_FAILURE;
}

// Runs the event loop on the primary engine, then on the fallback engine when the
// first cannot start. False when neither could.
bool run_event_loop(tolvane::shell::Shell& shell) {
    auto app = tolvane::logger::channel(tolvane::logger::APP_CHANNEL);
    try {
        shell.run(Engine::primary);
        return true;
    } catch (const EngineError& error) {
        app->warn(shell.fallback_warning(error.what()));
    }
    try {
        shell.run(Engine::fallback);
        return true;
    } catch (const EngineError& error) {
        fail_to_start(shell, error.what());
        return false;
    }
}

// The folder's claim for this start, or nothing when the start ends here: the
// running launcher came forward (status 0), or it holds the folder without
// answering (a failure, after the user was told). Such a start touches no file:
// no settings, no log, no download.
std::unique_ptr<tolvane::platform::LauncherClaim> claim_application_folder(const std::filesystem::path& folder,
                                                                           int& exit_status) {
    using tolvane::platform::HandOver;
    const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_BOUND;
    for (;;) {
        if (auto claim = tolvane::platform::LauncherClaim::claim(folder)) {
            return claim;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const HandOver answer = tolvane::platform::ask_running_launcher(folder, std::max(left, FREE_FOLDER_PAUSE));
        if (answer == HandOver::accepted) {
            exit_status = EXIT_SUCCESS;
            return nullptr;
        }
        if (answer == HandOver::unreachable || std::chrono::steady_clock::now() >= deadline) {
            tolvane::shell::show_start_message(UNREACHABLE_TEXT);
            exit_status = EXIT_FAILURE;
            return nullptr;
        }
        std::this_thread::sleep_for(FREE_FOLDER_PAUSE);  // the other launcher is ending
    }
}

int run_launcher(const Folders& folders, tolvane::platform::LauncherClaim& claim) {
    auto app = tolvane::logger::init_logging(folders.application);
    auto shell = tolvane::shell::make_shell();
    app->info("Tolvane Launcher 启动，frozen={}", tolvane::platform::is_packaged() ? "True" : "False");

    auto config = std::make_shared<tolvane::Config>(folders.application / "config.json");
    auto bridge = std::make_shared<tolvane::Bridge>(config, folders.application);
    std::weak_ptr<tolvane::Bridge> weak_bridge = bridge;
    auto page = tolvane::shell::resolve_page_location(folders.resources);
    page.map_previews = [weak_bridge](const std::string& map_name) -> std::optional<std::filesystem::path> {
        const auto target = weak_bridge.lock();
        return target ? tolvane::installed_map_preview(*target, map_name) : std::nullopt;
    };
    auto call_page = [weak_bridge](const std::string& method, const tolvane::Json& args) {
        auto target = weak_bridge.lock();
        if (!target) {
            throw std::runtime_error("启动器正在退出");
        }
        return tolvane::call_page_method(*target, method, args);
    };
    std::shared_ptr<tolvane::Window> window;
    try {
        window = shell->create_window({tolvane::published_function_list(), call_page, page});
    } catch (const EngineError& error) {
        return fail_to_start(*shell, error.what());
    }
    tolvane::attach_window(*bridge, window);
    // Requests of later starts arrive on the claim's thread; present() waits for the
    // GUI thread, so a hung window is not reported as brought forward.
    claim.on_request([weak_window = std::weak_ptr<tolvane::Window>(window)] {
        const auto target = weak_window.lock();
        if (target) {
            target->present();
        }
        return target != nullptr;
    });
    shell->set_close_handler([config, bridge, raw_window = window.get()](PageState state) {
        return tolvane::handle_close_attempt(*config, *bridge, raw_window, state == PageState::answering);
    });

    const bool ran = run_event_loop(*shell);
    claim.on_request(nullptr);  // later starts now wait for the folder to come free

    // The window is gone: stop what still runs for it. Partial downloads stay for a
    // later resume.
    shell->set_close_handler(nullptr);
    bool threads_outlived = false;
    if (!tolvane::stop_background_work(*bridge, END_OF_RUN_BOUND)) {
        app->warn("下载线程未能在限定时间内结束");
        threads_outlived = true;
    }
    if (!shell->shut_down(END_OF_RUN_BOUND)) {
        app->warn("页面调用线程未能在限定时间内结束");
        threads_outlived = true;
    }
    const int status = ran ? EXIT_SUCCESS : EXIT_FAILURE;
    if (threads_outlived) {
        // Those threads still hold the bridge and the window. Returning would destroy
        // them, and then the program's statics (logging, libcurl), under threads that
        // still use them; ending the process here stops those threads first. Every log
        // line is already on disk.
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int main() {
    tolvane::shell::prepare_process();
    try {
        const Folders folders = program_folders();
        int exit_status = EXIT_SUCCESS;
        const auto claim = claim_application_folder(folders.application, exit_status);
        if (!claim) {
            return exit_status;
        }
        return run_launcher(folders, *claim);
    } catch (const std::exception& error) {
        if (tolvane::logger::current_log_file().empty()) {
            // No log folder or file: stderr is all there is.
            std::fprintf(stderr, "Tolvane Launcher: %s\n", error.what());
        } else {
            tolvane::logger::channel(tolvane::logger::APP_CHANNEL)->critical("启动失败：{}", error.what());
        }
        return EXIT_FAILURE;
    }
}
