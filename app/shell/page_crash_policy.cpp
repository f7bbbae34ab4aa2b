#include "shell/page_crash_policy.h"

namespace tolvane::shell {

void PageCrashPolicy::page_loaded(Clock::time_point now) {
    // Loads within the page keep the time it came up.
    if (!_up_since) {
        _up_since = now;
    }
}

bool PageCrashPolicy::should_reload(ProcessEnd end, Clock::time_point now) {
    if (_up_since && now - *_up_since >= CRASH_ALLOWANCE_RENEWAL) {
        _reloads = 0;
    }
    _up_since.reset();
    if (end == ProcessEnd::for_good || _reloads >= MAX_CRASH_RELOADS) {
        return false;
    }
    ++_reloads;
    return true;
}

}  // namespace tolvane::shell
