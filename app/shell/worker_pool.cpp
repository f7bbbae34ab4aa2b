#include "shell/worker_pool.h"

#include <system_error>
#include <thread>

namespace tolvane::shell {

struct WorkerPool::State {
    std::mutex mutex;  // guards everything below; written by submitters and workers
    std::condition_variable task_ready;
    std::condition_variable thread_ended;
    std::deque<std::function<void()>> tasks;
    size_t idle = 0;
    size_t threads = 0;
    bool stopping = false;
};

WorkerPool::WorkerPool() : _state(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() {
    std::lock_guard lock(_state->mutex);
    _state->stopping = true;
    _state->task_ready.notify_all();
}

void WorkerPool::submit(std::function<void()> task) {
    std::lock_guard lock(_state->mutex);
    if (_state->stopping) {
        return;  // shutting down: a late call has no page left to answer
    }
    _state->tasks.push_back(std::move(task));
    _state->task_ready.notify_one();
    if (_state->tasks.size() <= _state->idle || _state->threads >= MAX_THREADS) {
        return;
    }
    try {
        std::thread(work, _state).detach();
        ++_state->threads;
    } catch (const std::system_error&) {
        // Out of threads: the task waits for one of the running workers.
    }
}

bool WorkerPool::shut_down(std::chrono::milliseconds bound) {
    std::unique_lock lock(_state->mutex);
    _state->stopping = true;
    _state->task_ready.notify_all();
    return _state->thread_ended.wait_for(lock, bound, [&] { return _state->threads == 0; });
}

void WorkerPool::work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    while (true) {
        if (state->tasks.empty()) {
            if (state->stopping) {
                --state->threads;
                state->thread_ended.notify_all();
                return;
            }
            ++state->idle;
            const bool woken = state->task_ready.wait_for(lock, IDLE_LIFETIME,
                                                          [&] { return !state->tasks.empty() || state->stopping; });
            --state->idle;
            if (!woken) {
                --state->threads;
                state->thread_ended.notify_all();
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
