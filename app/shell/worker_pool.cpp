#include "shell/worker_pool.h"

#include <thread>

namespace tolvane::shell {

struct WorkerPool::State {
    std::mutex mutex;  // guards everything below; written by submitters and workers
    std::condition_variable task_ready;
    std::deque<std::function<void()>> tasks;
    size_t idle = 0;
    bool stopping = false;
};

WorkerPool::WorkerPool() : _state(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() {
    std::lock_guard lock(_state->mutex);
    _state->stopping = true;
    _state->task_ready.notify_all();
}

void WorkerPool::submit(std::function<void()> task) {
    bool start_thread = false;
    {
        std::lock_guard lock(_state->mutex);
        _state->tasks.push_back(std::move(task));
        start_thread = _state->tasks.size() > _state->idle;
        _state->task_ready.notify_one();
    }
    if (start_thread) {
        std::thread(work, _state).detach();
    }
}

void WorkerPool::work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    while (true) {
        if (state->tasks.empty()) {
            if (state->stopping) {
                return;
            }
            ++state->idle;
            const bool woken = state->task_ready.wait_for(
                lock, IDLE_LIFETIME, [&] { return !state->tasks.empty() || state->stopping; });
            --state->idle;
            if (!woken) {
                return;
            }
            continue;
        }
        auto task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // Tasks report their own failures; a stray one must not end the process.
        }
        task = nullptr;  // drop what the task holds before waiting again
        lock.lock();
    }
}

}  // namespace tolvane::shell
