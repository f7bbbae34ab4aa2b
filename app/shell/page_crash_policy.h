#pragma once
// When a page whose process died is loaded again, and when it is given up; the same
// for every engine.

#include <chrono>
#include <optional>

namespace tolvane::shell {

// A page whose process keeps dying is reloaded this often, then left.
inline constexpr int MAX_CRASH_RELOADS = 3;
// A page that dies of what it does on loading does so within seconds; one that stayed
// up a minute was in use, and its next crash starts a new count.
inline constexpr std::chrono::steady_clock::duration CRASH_ALLOWANCE_RENEWAL = std::chrono::minutes(1);

// How the page's process ended: a crash that a reload may mend, or an end no reload
// mends (the program ended it, or the whole engine went with it).
enum class ProcessEnd { crashed, for_good };

// The caller passes the time in: the rule keeps no clock of its own.
class PageCrashPolicy {
public:
    using Clock = std::chrono::steady_clock;

    // A page finished loading.
    void page_loaded(Clock::time_point now);
    // The page's process ended: true when the page is to be reloaded, which counts
    // against the allowance; false when it is lost.
    bool should_reload(ProcessEnd end, Clock::time_point now);

private:
    int _reloads = 0;
    std::optional<Clock::time_point> _up_since;  // first load since the last crash
};

}  // namespace tolvane::shell
