// How a call reaches the GUI thread on Windows: a message to a message-only window
// of that thread. Posted messages keep flowing while the system runs a modal loop
// (moving or resizing the window, the file dialog), which thread messages would not.
#include <windows.h>

#include "shell/gui_dispatcher.h"
#include "shell/webview2_gui_posts.h"

namespace tolvane::shell {
namespace {

constexpr const wchar_t* POST_WINDOW_CLASS = L"TolvaneLauncherGuiPosts";
constexpr UINT RUN_POSTED = WM_APP + 1;

HWND post_window = nullptr;

LRESULT CALLBACK post_window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == RUN_POSTED) {
        std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lparam));
        (*call)();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

bool webview2::prepare_gui_posts() {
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

void GuiDispatcher::post(std::function<void()> call) {
    auto* posted = new std::function<void()>(std::move(call));
    if (!post_window || !PostMessageW(post_window, RUN_POSTED, 0, reinterpret_cast<LPARAM>(posted))) {
        delete posted;  // no GUI thread to run it: like a call queued after the window went
    }
}

}  // namespace tolvane::shell
