#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvane::shell {

// Runs page calls off the GUI thread. It starts a new thread whenever no idle one
// can take a task, so a call that blocks (a dialog, a slow process command) never
// holds up the others; threads idle for IDLE_LIFETIME end. A page that floods it
// gets MAX_THREADS at most, and its further calls wait their turn. Threads are
// detached and share the pool's state, so a pool may be dropped while a call runs.
class WorkerPool {
public:
    static constexpr std::chrono::seconds IDLE_LIFETIME{30};
    static constexpr size_t MAX_THREADS = 64;

    WorkerPool();
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);

    // Lets the running and queued calls finish, takes no new ones, and waits at most
    // `bound` for every thread to end. True when they all did.
    bool shut_down(std::chrono::milliseconds bound);

private:
    struct State;
    static void work(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};

}  // namespace tolvane::shell
