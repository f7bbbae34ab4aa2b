#include "shell/shell_log.h"

#include <chrono>

#include "backend/logger/logger.h"

namespace tolvane::shell {
namespace {

// Taken while the program loads, before main runs.
const auto loaded_at = std::chrono::steady_clock::now();

}  // namespace

std::shared_ptr<spdlog::logger> shell_log() {
    static const auto channel = logger::channel(SHELL_CHANNEL);
    return channel;
}

double seconds_since_start() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded_at).count();
}

}  // namespace tolvane::shell
