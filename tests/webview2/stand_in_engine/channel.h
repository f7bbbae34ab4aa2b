#pragma once
// The stand-in engine's line to the test that drives it: one loopback TCP
// connection carrying a JSON object per line each way. Lines from the test reach
// the UI thread through its message queue, as the real engine's events do.

#include <winsock2.h>  // before windows.h, which would bring the old winsock.h

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace stand_in {

using Json = nlohmann::json;

// Runs `task` on the thread that created the queue, at a later turn of its message loop.
class UiQueue {
public:
    UiQueue();
    ~UiQueue();
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    bool post(std::function<void()> task) const;

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    HWND _window = nullptr;
};

class Channel {
public:
    // Connects to 127.0.0.1:`port`; each line read is handed to `on_line` through `queue`.
    bool connect(int port, const UiQueue& queue, std::function<void(const Json&)> on_line);
    // From any thread; dropped when there is no connection.
    void send(const Json& line);

private:
    void read_lines(const UiQueue* queue);

    SOCKET _socket = INVALID_SOCKET;
    std::mutex _write_lock;  // lines from several threads must not interleave
    std::function<void(const Json&)> _on_line;
};

}  // namespace stand_in
