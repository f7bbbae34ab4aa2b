/*
 * Turns a close attempt into one of three outcomes: end the game and let the window close,
 * minimize, or leave the decision to the page's script. The setting is read afresh on each
 * attempt.
 */
#include "closing_handler.h"

#include "backend/bridge/bridge.h"
#include "backend/bridge/window.h"
#include "backend/config/config.h"
#include "backend/logger/logger.h"

namespace tolvane {
namespace {

// The && chain makes this a no-op while the page has not defined the hook.
constexpr const char* CLOSE_HOOK_SCRIPT =
    "window.__kel && window.__kel.onCloseAttempt && window.__kel.onCloseAttempt();";

Json read_close_behavior(Config& config) {
    try {
        return config.get("close_behavior");
    } catch (...) {
        return nullptr;  // unreadable counts as not set: ask
    }
}

}  // namespace

bool handle_close_attempt(Config& config, Bridge& bridge, Window* window) {
    const Json behavior = read_close_behavior(config);
    if (behavior == "exit") {
        try {
            const Json result = bridge.kill_game();
            if (result.value("killed", false) == true) {
                logger::channel(logger::APP_CHANNEL)->info("启动器退出，已自动结束游戏进程");
            }
        } catch (const std::exception& error) {
            // Only logged, so a failed kill does not hold back the exit.
            logger::channel(logger::APP_CHANNEL)->warn("退出时结束游戏进程失败：{}", error.what());
        }
        return true;
    }
    // Tested after "exit", which needs no window.
    if (!window) {
        return false;
    }
    try {
        if (behavior == "minimize") {
            window->minimize();
        } else {
            // Null and unrecognised settings land here too.
            window->evaluate_script(CLOSE_HOOK_SCRIPT);
        }
    } catch (...) {
        // The close stays vetoed whether or not the window managed the action.
    }
    return false;
}

}  // namespace tolvane
