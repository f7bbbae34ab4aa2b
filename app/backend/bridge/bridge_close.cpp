// What closing the window does: the user's stored choice, and the closing handler
// that carries it out.
#include "backend/bridge/bridge.h"
#include "backend/bridge/closing.h"
#include "backend/bridge/window.h"
#include "backend/config/config.h"
#include "backend/logger/logger.h"

namespace tolvane {
namespace {

constexpr const char* CLOSE_HOOK_SCRIPT =
    "window.__kel && window.__kel.onCloseAttempt && window.__kel.onCloseAttempt();";

// Python-style truthiness of a stored value: null, false, 0, "", [] and {} are empty.
bool is_empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    // Json::empty() is false for every string, so text is checked on its own.
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

Json read_close_behavior(Config& config) {
    try {
        return config.get("close_behavior");
    } catch (...) {
        return nullptr;  // unreadable counts as not set: ask
    }
}

bool is(const Json& behavior, std::string_view value) {
    return behavior.is_string() && behavior.get_ref<const std::string&>() == value;
}

// "exit": end the game with the launcher; the close goes on whatever happens.
void end_game_on_exit(Bridge& bridge) {
    try {
        const Json result = bridge.kill_game();
        if (result.value("killed", false) == true) {
            logger::channel(logger::APP_CHANNEL)->info("启动器退出，已自动结束游戏进程");
        }
    } catch (const std::exception& error) {
        logger::channel(logger::APP_CHANNEL)->warn("退出时结束游戏进程失败：{}", error.what());
    }
}

}  // namespace

void Bridge::set_close_behavior(const Json& behavior) {
    std::string stored(CLOSE_ASK);
    for (const std::string_view allowed : CLOSE_BEHAVIORS) {
        if (is(behavior, allowed)) {
            stored = allowed;
        }
    }
    _config->set("close_behavior", stored);
    _config->save();
}

Json Bridge::get_close_behavior() {
    const Json stored = _config->get("close_behavior");
    return is_empty_value(stored) ? Json(CLOSE_ASK) : stored;
}

bool handle_close_attempt(Config& config, Bridge& bridge, Window* window, bool page_answers) {
    const Json behavior = read_close_behavior(config);
    if (is(behavior, CLOSE_EXIT)) {
        end_game_on_exit(bridge);
        return true;
    }
    const bool minimize = is(behavior, CLOSE_MINIMIZE);
    if (!minimize && !page_answers) {
        // No page is left to ask the user: keeping the window would trap them in it.
        logger::channel(logger::APP_CHANNEL)->warn("页面已无法响应，窗口直接关闭");
        return true;
    }
    if (!window) {
        return false;
    }
    try {
        if (minimize) {
            window->minimize();
        } else {
            // A minimized window would ask where the user cannot see it.
            window->present();
            window->evaluate_script(CLOSE_HOOK_SCRIPT);
        }
    } catch (...) {
        // The close stays vetoed whether or not the window managed the action.
    }
    return false;
}

}  // namespace tolvane
