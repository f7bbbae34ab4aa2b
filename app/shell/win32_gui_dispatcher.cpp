// How a call reaches the GUI thread on Windows: a message to a message-only window
// of that thread. Posted messages keep flowing while the system runs a modal loop
// (moving or resizing the window, the file dialog), which thread messages would not.
#include <windows.h>

#include <map>

#include "shell/gui_dispatcher.h"
#include "shell/win32_gui_posts.h"

namespace tolvane::shell {
namespace {

constexpr const wchar_t* POST_WINDOW_CLASS = L"TolvaneLauncherGuiPosts";
constexpr UINT RUN_POSTED = WM_APP + 1;

HWND post_window = nullptr;
// Delayed posts by number, which is also their timer's: GUI thread only.
std::map<UINT_PTR, std::function<void()>> delayed_posts;
UINT_PTR last_delayed_post = 0;

LRESULT CALLBACK post_window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == RUN_POSTED) {
        std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lparam));
        (*call)();
        return 0;
    }
    if (message == WM_TIMER) {
        // The timer repeats until killed; the call runs once.
        KillTimer(hwnd, wparam);
        const auto delayed = delayed_posts.find(wparam);
        if (delayed != delayed_posts.end()) {
            const std::function<void()> call = std::move(delayed->second);
            delayed_posts.erase(delayed);
            call();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

bool win32::prepare_gui_posts() {
    if (post_window) {
        return true;
    }
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = post_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = POST_WINDOW_CLASS;
    RegisterClassExW(&window_class);
    post_window = CreateWindowExW(0, POST_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
    return post_window != nullptr;
}

UINT_PTR win32::post_after(std::chrono::milliseconds delay, std::function<void()> call) {
    const UINT_PTR post = ++last_delayed_post;
    const UINT milliseconds = delay.count() > 0 ? static_cast<UINT>(delay.count()) : 0;
    if (!post_window || !SetTimer(post_window, post, milliseconds, nullptr)) {
        return 0;
    }
    delayed_posts.emplace(post, std::move(call));
    return post;
}

void win32::cancel_delayed_post(UINT_PTR post) {
    if (delayed_posts.erase(post) > 0) {
        KillTimer(post_window, post);
    }
}

void GuiDispatcher::post(std::function<void()> call) {
    auto* posted = new std::function<void()>(std::move(call));
    if (!post_window || !PostMessageW(post_window, RUN_POSTED, 0, reinterpret_cast<LPARAM>(posted))) {
        delete posted;  // no GUI thread to run it: like a call queued after the window went
    }
}

}  // namespace tolvane::shell
