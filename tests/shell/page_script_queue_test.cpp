// Scripts kept for a page that cannot take them yet: in order, a bounded number, and
// none run once the page is gone again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_script_queue.h"

namespace tolvane::testing {
namespace {

using shell::PageScriptQueue;

// Two more scripts than the limit go in, so "script 0" and "script 1" fall out and the last one
// kept is numbered MAX_QUEUED_SCRIPTS + 1.
TEST(PageScriptQueueTest, KeepsTheNewestUpToTheLimitAndRunsThemInOrder) {
    PageScriptQueue queue;
    for (size_t i = 0; i < PageScriptQueue::MAX_QUEUED_SCRIPTS + 2; ++i) {
        queue.keep("script " + std::to_string(i));
    }
    EXPECT_EQ(queue.size(), PageScriptQueue::MAX_QUEUED_SCRIPTS);
    std::vector<std::string> ran;
    // The page counts as ready throughout, so one flush empties the queue.
    queue.flush([] { return true; }, [&](const std::string& script) { ran.push_back(script); });
    ASSERT_EQ(ran.size(), PageScriptQueue::MAX_QUEUED_SCRIPTS);
    EXPECT_EQ(ran.front(), "script 2");  // the two oldest were dropped
    EXPECT_EQ(ran.back(), "script " + std::to_string(PageScriptQueue::MAX_QUEUED_SCRIPTS + 1));
    EXPECT_EQ(queue.size(), 0u);
}

// Readiness has to be asked again before each script, not once per flush, because a script may
// itself navigate away.
TEST(PageScriptQueueTest, AScriptThatTakesThePageAwayLeavesTheRestForTheNextPage) {
    PageScriptQueue queue;
    for (const char* script : {"a", "navigate", "b", "c"}) {
        queue.keep(script);
    }
    bool ready = false;
    std::vector<std::string> ran;
    // Running "navigate" turns ready off in the middle of a flush, as leaving the page would.
    const auto run = [&](const std::string& script) {
        ran.push_back(script);
        if (script == "navigate") {
            ready = false;
        }
    };
    queue.flush([&] { return ready; }, run);
    EXPECT_TRUE(ran.empty()) << "nothing runs while no page is ready";

    ready = true;
    // "a" and "navigate" run, then the flush stops with "b" and "c" still queued.
    queue.flush([&] { return ready; }, run);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "navigate"}));
    EXPECT_EQ(queue.size(), 2u);

    // Scripts that ran have left the queue, so the next page gets only "b" and "c".
    ready = true;
    queue.flush([&] { return ready; }, run);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "navigate", "b", "c"}));
}

}  // namespace
}  // namespace tolvane::testing
