/*
 * Picks each engine's profile folder and tracks one attempt at a time: begin() clears the previous
 * outcome, and fail() or end() closes the attempt.
 */
#include "shell/webview2_start.h"

namespace tolvane::shell::webview2 {

std::filesystem::path engine_data_folder(const std::filesystem::path& program_folder, Engine engine) {
    return program_folder / (engine == Engine::primary ? USER_DATA_FOLDER : SOFTWARE_USER_DATA_FOLDER);
}

std::uint64_t StartAttempts::begin() {
    _ended = false;
    _failure.reset();
    return ++_current;
}

bool StartAttempts::fail(std::string why) {
    if (_ended || _failure) {
        return false;
    }
    _failure = std::move(why);
    return true;
}

// A failed attempt can still be ended, and its failure text stays readable until the next begin().
bool StartAttempts::end() {
    if (_ended) {
        return false;
    }
    _ended = true;
    return true;
}

}  // namespace tolvane::shell::webview2
