#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace tolvane::shell {

inline constexpr const char* SHELL_CHANNEL = "shell";

// The window shell's log channel.
std::shared_ptr<spdlog::logger> shell_log();

// Seconds since the program was loaded, for start-up timings in the log.
double seconds_since_start();

}  // namespace tolvane::shell
