/*
 * Carries JSON lines between a loopback socket and the thread that owns a message-only window. A
 * detached reader splits received bytes at newlines and posts each parsed line as a task, which
 * the window procedure runs on the window's own thread. Sending goes straight out from the calling
 * thread, under a lock. The reader keeps bare pointers to the channel and the queue, so both must
 * outlive it.
 */
#include "channel.h"

#include <ws2tcpip.h>

#include <memory>
#include <thread>

namespace stand_in {
namespace {

constexpr const wchar_t* QUEUE_CLASS = L"TolvaneStandInEngineQueue";
constexpr UINT RUN_TASK = WM_APP + 1;

}  // namespace

UiQueue::UiQueue() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = QUEUE_CLASS;
    RegisterClassExW(&window_class);  // fails harmlessly when already registered
    _window =
        CreateWindowExW(0, QUEUE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

UiQueue::~UiQueue() {
    if (_window) {
        DestroyWindow(_window);
    }
}

bool UiQueue::post(std::function<void()> task) const {
    // The task crosses the message queue as a raw pointer. Until the post succeeds this pointer
    // still owns it, so a failed post frees it.
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    if (!_window || !PostMessageW(_window, RUN_TASK, 0, reinterpret_cast<LPARAM>(owned.get()))) {
        return false;
    }
    owned.release();  // the window procedure takes it
    return true;
}

LRESULT CALLBACK UiQueue::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != RUN_TASK) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
}

bool Channel::connect(int port, const UiQueue& queue, std::function<void(const Json&)> on_line) {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    _socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (_socket == INVALID_SOCKET ||
        ::connect(_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        _socket = INVALID_SOCKET;
        return false;
    }
    // Set before the reader starts, because the tasks it posts call this without a lock.
    _on_line = std::move(on_line);
    // Never joined: it waits on the socket until the process ends.
    std::thread(&Channel::read_lines, this, &queue).detach();
    return true;
}

void Channel::send(const Json& line) {
    if (_socket == INVALID_SOCKET) {
        return;
    }
    // Newlines inside strings are escaped by dump, so the appended one is the only line end.
    // Invalid UTF-8 is replaced, not thrown on.
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::lock_guard lock(_write_lock);
    for (size_t sent = 0; sent < text.size();) {
        const int count = ::send(_socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (count <= 0) {
            return;
        }
        sent += static_cast<size_t>(count);
    }
}

void Channel::read_lines(const UiQueue* queue) {
    std::string pending;
    char buffer[4096];
    for (int count; (count = ::recv(_socket, buffer, sizeof buffer, 0)) > 0;) {
        pending.append(buffer, static_cast<size_t>(count));
        // A read can end anywhere: from "A\nB" line A is posted while B waits for the rest.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            Json line = Json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            queue->post([this, line = std::move(line)] { _on_line(line); });
        }
    }
}

}  // namespace stand_in
