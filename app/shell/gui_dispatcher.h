#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace tolvane::shell {

// A GUI call that can no longer run because its window is gone.
class WindowGoneError : public std::runtime_error {
public:
    WindowGoneError() : std::runtime_error("窗口已关闭") {}
};

// The one way onto the GUI thread. Toolkit and web-view objects are touched only from
// the thread that created the dispatcher; every other thread goes through
// `post` (fire and forget) or `invoke` (run there and wait for the result).
class GuiDispatcher {
public:
    GuiDispatcher();  // the calling thread becomes the GUI thread

    bool on_gui_thread() const { return std::this_thread::get_id() == _gui_thread; }

    // Queues `call` for the GUI thread's event loop (each engine set defines it); it runs at the loop's next turn
    // even after close(), so it must check for itself what still exists.
    static void post(std::function<void()> call);

    // Runs `call` on the GUI thread and returns its result; rethrows what it throws.
    // From the GUI thread itself it runs at once. Throws WindowGoneError when the
    // dispatcher is closed before the call could start.
    template <typename F>
    auto invoke(F&& call) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            run_and_wait([&] { call(); });
        } else {
            std::optional<R> result;
            run_and_wait([&] { result.emplace(call()); });
            return std::move(*result);
        }
    }

    // Refuses further invoke calls and releases the threads waiting on queued ones.
    // Called on the GUI thread when the window is destroyed.
    void close();
    // Accepts invoke calls again (a window rebuilt after a failed engine start).
    void reopen();
    bool closed() const;

private:
    struct State;
    struct Call;
    void run_and_wait(std::function<void()> call);

    std::thread::id _gui_thread;
    std::shared_ptr<State> _state;
};

}  // namespace tolvane::shell
