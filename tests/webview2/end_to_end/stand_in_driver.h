#pragma once
// The test's end of the stand-in engine (tests/webview2/stand_in_engine): a loopback
// listener the engine connects to, the events it reports in order, and commands
// with their replies.

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/json.h"

namespace tolvane::testing {

// Generous: a loaded machine under Wine is slow, and waits end as soon as the state comes.
inline constexpr std::chrono::seconds ENGINE_WAIT{60};

class StandInDriver {
public:
    StandInDriver();
    ~StandInDriver();
    StandInDriver(const StandInDriver&) = delete;
    StandInDriver& operator=(const StandInDriver&) = delete;

    int port() const { return _port; }
    // Waits for the engine to connect.
    bool accept(std::chrono::milliseconds limit = ENGINE_WAIT);

    // Sends {"command": name, ...fields} and returns the engine's reply; throws when none comes.
    Json command(const std::string& name, Json fields = Json::object(), std::chrono::milliseconds limit = ENGINE_WAIT);

    // Every event so far, in the order the engine saw them.
    std::vector<Json> events() const;
    // The first event at or after `from` that `match` accepts; nothing when none came in time.
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds limit = ENGINE_WAIT, size_t from = 0) const;
    size_t event_count() const;
    // True once the engine's connection has closed (its process ended).
    bool disconnected() const;

private:
    void read_lines();

    SOCKET _listener = INVALID_SOCKET;
    SOCKET _socket = INVALID_SOCKET;
    int _port = 0;
    std::thread _reader;
    mutable std::mutex _lock;  // guards what follows; written by the reader thread
    mutable std::condition_variable _changed;
    std::vector<Json> _events;
    std::vector<Json> _replies;
    bool _disconnected = false;
    std::uint64_t _next_command = 0;
};

// An event of this kind ("event" field).
std::function<bool(const Json&)> event_named(const std::string& name);

}  // namespace tolvane::testing
