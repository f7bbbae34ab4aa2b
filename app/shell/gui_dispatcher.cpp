// The waiting side of the dispatcher; each engine set defines post() in its own file.
#include "shell/gui_dispatcher.h"

namespace tolvane::shell {

// Held by shared_ptr and copied into each posted callable, so the mutex and flag stay valid even
// if the callable runs after the dispatcher is destroyed.
struct GuiDispatcher::State {
    std::mutex mutex;  // guards `closed` and every Call::stage
    std::condition_variable changed;
    bool closed = false;  // written on the GUI thread
};

// Shared by the waiting thread and the posted callable. It goes from queued to running to done, or
// from queued to abandoned; a running call is never abandoned.
struct GuiDispatcher::Call {
    enum class Stage { queued, running, done, abandoned };
    std::function<void()> body;
    std::exception_ptr error;
    Stage stage = Stage::queued;
};

GuiDispatcher::GuiDispatcher() : _gui_thread(std::this_thread::get_id()), _state(std::make_shared<State>()) {}

void GuiDispatcher::run_and_wait(std::function<void()> body) {
    // Posting from the GUI thread and then waiting would block the very loop that has to run the
    // call, so the body runs directly.
    if (on_gui_thread()) {
        if (closed()) {
            throw WindowGoneError();
        }
        body();
        return;
    }
    auto call = std::make_shared<Call>();
    call->body = std::move(body);
    {
        std::lock_guard lock(_state->mutex);
        if (_state->closed) {
            throw WindowGoneError();
        }
    }
    post([state = _state, call] {
        {
            std::lock_guard lock(state->mutex);
            if (state->closed || call->stage != Call::Stage::queued) {
                call->stage = Call::Stage::abandoned;
                state->changed.notify_all();
                return;
            }
            // Claimed under the lock, then run without it: the body may itself call close() or
            // closed(), which take the same non-recursive mutex.
            call->stage = Call::Stage::running;
        }
        try {
            call->body();
        } catch (...) {
            call->error = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        call->stage = Call::Stage::done;
        state->changed.notify_all();
    });
    std::unique_lock lock(_state->mutex);
    // Closing releases only a call still queued. Once the body is running, the wait lasts until
    // done, because the body uses this caller's frame.
    _state->changed.wait(lock, [&] {
        return call->stage == Call::Stage::done || call->stage == Call::Stage::abandoned ||
               (_state->closed && call->stage == Call::Stage::queued);
    });
    if (call->stage != Call::Stage::done) {
        // The body captures the caller's frame: it must never run once we leave.
        call->stage = Call::Stage::abandoned;
        throw WindowGoneError();
    }
    if (call->error) {
        std::rethrow_exception(call->error);
    }
}

void GuiDispatcher::close() {
    std::lock_guard lock(_state->mutex);
    _state->closed = true;
    _state->changed.notify_all();
}

void GuiDispatcher::reopen() {
    std::lock_guard lock(_state->mutex);
    _state->closed = false;
}

bool GuiDispatcher::closed() const {
    std::lock_guard lock(_state->mutex);
    return _state->closed;
}

}  // namespace tolvane::shell
