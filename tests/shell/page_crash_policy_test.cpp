// When a page whose process died is loaded again: a few reloads in a row, a fresh
// allowance for a page that stayed up, and the ends no reload mends.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "shell/page_crash_policy.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using shell::CRASH_ALLOWANCE_RENEWAL;
using shell::PageCrashPolicy;
using shell::ProcessEnd;

constexpr PageCrashPolicy::Clock::duration RENEWAL = CRASH_ALLOWANCE_RENEWAL;
static_assert(shell::MAX_CRASH_RELOADS == 3, "the cases are written for three reloads in a row");

struct Step {
    enum Kind { load, crash, end_for_good } kind;
    PageCrashPolicy::Clock::duration at;
    bool reloads = false;  // the answer to a crash or an end
};

// The page came up three times and crashed three times, one second apart: the whole
// allowance spent at 6 s, when it comes up again; then `rest`.
std::vector<Step> after_three_reloads(std::vector<Step> rest) {
    std::vector<Step> steps = {{Step::load, 0s}, {Step::crash, 1s, true}, {Step::load, 2s}, {Step::crash, 3s, true},
                               {Step::load, 4s}, {Step::crash, 5s, true}, {Step::load, 6s}};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

struct CrashCase {
    const char* name;
    std::vector<Step> steps;
};

TEST(PageCrashPolicyTest, ReloadsAFewTimesInARowAndAgainOnceThePageStayedUp) {
    const CrashCase cases[] = {
        {"reloads up to the limit, then gives up", after_three_reloads({{Step::crash, 7s, false}})},
        {"a page up for the renewal time gets the whole allowance back",
         after_three_reloads({{Step::crash, 6s + RENEWAL, true},
                              {Step::load, 7s + RENEWAL},
                              {Step::crash, 8s + RENEWAL, true},
                              {Step::load, 9s + RENEWAL},
                              {Step::crash, 10s + RENEWAL, true},
                              {Step::load, 11s + RENEWAL},
                              {Step::crash, 12s + RENEWAL, false}})},
        {"a crash just short of the renewal time keeps counting",
         after_three_reloads({{Step::crash, 6s + RENEWAL - 1ms, false}})},
        {"the time counts from the page coming up, not from loads within it",
         after_three_reloads({{Step::load, 5s + RENEWAL}, {Step::crash, 6s + RENEWAL, true}})},
        {"time without a loaded page renews nothing",
         {{Step::load, 0s},
          {Step::crash, 1s, true},
          {Step::crash, 1s + RENEWAL, true},
          {Step::crash, 1s + 2 * RENEWAL, true},
          {Step::crash, 1s + 3 * RENEWAL, false}}},
        {"an end no reload mends gives up with the whole allowance left",
         {{Step::load, 0s}, {Step::end_for_good, RENEWAL, false}}},
        {"an end no reload mends gives up after a reload too",
         {{Step::load, 0s}, {Step::crash, 1s, true}, {Step::load, 2s}, {Step::end_for_good, 3s, false}}},
    };
    const auto start = PageCrashPolicy::Clock::time_point{} + 1h;
    for (const CrashCase& c : cases) {
        PageCrashPolicy policy;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.kind == Step::load) {
                policy.page_loaded(start + step.at);
                continue;
            }
            const ProcessEnd end = step.kind == Step::crash ? ProcessEnd::crashed : ProcessEnd::for_good;
            EXPECT_EQ(policy.should_reload(end, start + step.at), step.reloads) << c.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace tolvane::testing
