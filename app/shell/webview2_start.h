#pragma once
// How the WebView2 shell starts an engine, without the engine: where each engine
// keeps its profile, how long an attempt may take, and which of its callbacks may
// still act.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace tolvane::shell::webview2 {

// The engine's profile lives beside config.json, so the launcher stays portable.
inline constexpr const char* USER_DATA_FOLDER = "webview2-data";
// The fallback engine has a profile of its own: WebView2 refuses a second set of
// browser switches on a profile whose browser process still runs, and the first
// engine's may still be shutting down (or hanging) when the fallback starts.
inline constexpr const char* SOFTWARE_USER_DATA_FOLDER = "webview2-data-software";

// An attempt whose environment or controller has not come by then has failed like
// any other start failure, so a runtime that never answers cannot keep the launcher
// windowless for ever.
inline constexpr std::chrono::seconds START_DEADLINE{30};

// Where `engine` keeps its profile, in the program's folder.
std::filesystem::path engine_data_folder(const std::filesystem::path& program_folder, Engine engine);

// The engine attempts of one window, one after another. A callback carries the number
// of the attempt that asked for it; once that attempt has failed or ended, or another
// has begun, what the callback brings is dropped.
class StartAttempts {
public:
    // A new attempt; returns its number.
    std::uint64_t begin();
    // Whether a callback of `attempt` may still act.
    bool live(std::uint64_t attempt) const { return attempt == _current && !_ended && !_failure; }
    // Records the current attempt's failure; false when it had already failed or ended,
    // so only the first cause is told.
    bool fail(std::string why);
    // The current attempt is over; false when it already was.
    bool end();

    std::uint64_t current() const { return _current; }
    bool ended() const { return _ended; }
    const std::optional<std::string>& failure() const { return _failure; }

private:
    std::uint64_t _current = 0;
    bool _ended = true;
    std::optional<std::string> _failure;
};

}  // namespace tolvane::shell::webview2
