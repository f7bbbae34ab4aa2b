// Game commands and game processes.
#include "backend/bridge/bridge.h"
#include "backend/bridge/game_processes.h"
#include "backend/bridge/page_results.h"
#include "backend/bridge/window.h"
#include "backend/common/text.h"
#include "backend/config/config.h"
#include "backend/game_watch/game_watch.h"
#include "backend/launcher/game_launcher.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

constexpr const char* LAST_ARGS_KEY = "last_launch_args";
constexpr const char* NOT_FOUND_PREFIX = "游戏可执行文件未找到：";
constexpr const char* ARGS_NOT_TEXT = "启动参数必须是文本";
constexpr const char* UNKNOWN_FAILURE = "未知错误";

}  // namespace

Json Bridge::get_game_status() {
    const auto launcher = _current_launcher();
    Json status = Json::object();
    status["exists"] = launcher->exists();
    status["path"] = platform::path_to_utf8(launcher->exe_path());
    status["game_dir"] = platform::path_to_utf8(launcher->game_dir());
    status["game_root"] = platform::path_to_utf8(launcher->game_root());
    return status;
}

Json Bridge::launch_game(const Json& raw_args) {
    const auto launcher = _current_launcher();
    try {
        if (!launcher->exists()) {
            return failed_result(NOT_FOUND_PREFIX + platform::path_to_utf8(launcher->exe_path()));
        }
        // Anything but text or nothing would be stored and then fail the start;
        // refuse it before the setting is touched.
        if (!raw_args.is_null() && !raw_args.is_string()) {
            return failed_result(ARGS_NOT_TEXT);
        }
        const std::string args = raw_args.is_string() ? raw_args.get<std::string>() : std::string();
        if (raw_args.is_null() || _config->get(LAST_ARGS_KEY) != Json(args)) {
            _config->set(LAST_ARGS_KEY, args);
            _config->save();
        }
        logger::channel(logger::BRIDGE_CHANNEL)
            ->info("启动游戏：{} 参数={}", platform::path_to_utf8(launcher->exe_path()), quoted_form(args));
        _game_watch->follow(launcher->launch(args));
    } catch (const std::exception& error) {
        return failed_result(error.what());
    } catch (...) {
        return failed_result(UNKNOWN_FAILURE);
    }
    if (_window) {
        try {
            _window->minimize();
        } catch (...) {
            // The game runs; a window that stays up is no failure of the start.
        }
    }
    return ok_result();
}

std::vector<std::string> Bridge::_find_game_processes() {
    try {
        return game_image_names(platform::running_image_names());
    } catch (...) {
        return {};  // no list: as if no game ran
    }
}

bool Bridge::_follow_running_games() {
    std::vector<platform::RunningProcess> processes;
    try {
        processes = platform::running_processes();
    } catch (...) {
        return false;  // no list: as if no game ran
    }
    bool running = false;
    for (const auto& process : processes) {
        if (!is_game_image_name(process.image_name)) {
            continue;
        }
        running = true;
        // Where the system gives no hold, the page asks again when it is shown.
        if (process.id != 0 && !_game_watch->follows(process.id)) {
            _game_watch->follow(platform::watch_process(process.id));
        }
    }
    return running;
}

void Bridge::_on_game_ended(bool others_running) {
    // The ended game may have left others behind that it started itself: one scan
    // finds and follows them.
    Json detail = Json::object();
    detail["running"] = others_running || _follow_running_games();
    _send_event(EVT_GAME_STATUS, detail);
}

Json Bridge::game_running() {
    Json result = Json::object();
    result["running"] = _follow_running_games();
    return result;
}

Json Bridge::kill_game() {
    const auto running = _find_game_processes();
    const auto log = logger::channel(logger::BRIDGE_CHANNEL);
    std::vector<std::string> ended;
    std::vector<std::string> failed;
    try {
        for (const auto& name : distinct_names(running)) {
            const platform::EndResult outcome = platform::end_processes_named(name);
            if (outcome.ended) {
                log->info("已结束游戏进程：{}", name);
                ended.push_back(name);
            } else {
                log->warn("结束游戏进程失败 {}：{}", name, outcome.detail);
                failed.push_back(name);
            }
        }
    } catch (const std::exception& error) {
        return failed_result(error.what());
    } catch (...) {
        return failed_result(UNKNOWN_FAILURE);
    }
    return kill_game_result(ended, failed);
}

}  // namespace tolvane
