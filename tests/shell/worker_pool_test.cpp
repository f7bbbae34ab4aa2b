// The pool that runs page calls: blocking calls side by side, and a bound on threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/worker_pool.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// Counts tasks in and out of a gate that opens on request.
struct Gate {
    // Guards the counters and the flag below; changed is notified after each change to them.
    std::mutex mutex;
    std::condition_variable changed;
    size_t inside = 0;
    size_t most_inside = 0;
    size_t finished = 0;
    bool open = false;

    // A task counts itself in, waits until the gate opens, then counts itself out. The wait gives
    // up the mutex, so other tasks can enter meanwhile. After 20 seconds it goes on anyway, so a
    // failing test ends instead of hanging.
    void pass() {
        std::unique_lock lock(mutex);
        ++inside;
        most_inside = std::max(most_inside, inside);
        changed.notify_all();
        changed.wait_for(lock, 20s, [&] { return open; });
        --inside;
        ++finished;
        changed.notify_all();
    }
    // The condition runs with the mutex held, so it may read the counters directly but must not
    // lock the mutex itself.
    bool wait_until(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, condition);
    }
    // The gate stays open, so tasks that arrive later pass without waiting.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(WorkerPool, BlockingTasksRunSideBySide) {
    shell::WorkerPool pool;
    Gate gate;
    // Inside can reach 8 only if eight threads hold a task at the same moment.
    constexpr size_t TASKS = 8;
    for (size_t i = 0; i < TASKS; ++i) {
        pool.submit([&] { gate.pass(); });
    }
    // All of them wait inside at once: none held up another.
    EXPECT_TRUE(gate.wait_until([&] { return gate.inside == TASKS; }));
    gate.release();
    EXPECT_TRUE(gate.wait_until([&] { return gate.finished == TASKS; }));
}

// The 20 tasks beyond the limit can enter only after the release frees threads. The peak in
// most_inside is checked at the end, so an extra thread that started late would show as well.
TEST(WorkerPool, AFloodGetsBoundedThreadsAndEveryTaskStillRuns) {
    shell::WorkerPool pool;
    Gate gate;
    const size_t tasks = shell::WorkerPool::MAX_THREADS + 20;
    for (size_t i = 0; i < tasks; ++i) {
        pool.submit([&] { gate.pass(); });
    }
    EXPECT_TRUE(gate.wait_until([&] { return gate.inside == shell::WorkerPool::MAX_THREADS; }));
    gate.release();
    EXPECT_TRUE(gate.wait_until([&] { return gate.finished == tasks; }));
    EXPECT_EQ(gate.most_inside, shell::WorkerPool::MAX_THREADS);
}

TEST(WorkerPool, AThrowingTaskLeavesThePoolWorking) {
    shell::WorkerPool pool;
    Gate gate;
    // An exception that left a thread's function would end the whole test program, so the pool has
    // to catch it.
    pool.submit([] { throw std::runtime_error("stray"); });
    // Opened beforehand, so the next task finishes without waiting.
    gate.release();
    pool.submit([&] { gate.pass(); });
    EXPECT_TRUE(gate.wait_until([&] { return gate.finished == 1; }));
}

TEST(WorkerPool, ShutDownWaitsForRunningCallsWithinItsBoundAndTakesNoNewOnes) {
    shell::WorkerPool pool;
    Gate gate;
    pool.submit([&] { gate.pass(); });
    pool.submit([&] { gate.pass(); });
    ASSERT_TRUE(gate.wait_until([&] { return gate.inside == 2; }));
    // Running out of time returns false and leaves the calls running; a later shut_down can wait
    // for them again.
    EXPECT_FALSE(pool.shut_down(50ms)) << "two calls are still inside";

    gate.release();
    EXPECT_TRUE(pool.shut_down(20s));
    EXPECT_EQ(gate.finished, 2u);

    std::atomic<bool> ran{false};
    // A task submitted after the shutdown is dropped without running.
    pool.submit([&] { ran = true; });
    EXPECT_TRUE(pool.shut_down(20s));
    EXPECT_FALSE(ran) << "a call after the end has no page to answer";
}

}  // namespace
}  // namespace tolvane::testing
