/*
 * Listens on a loopback port, takes one connection from the engine and sorts its newline-separated
 * JSON into replies and events. The order of use is fixed: port() tells where to connect, accept()
 * takes the connection and starts the reader thread, and command() needs that connection to send.
 * The reader appends under _lock and signals _changed, on which command() and wait_for() sleep
 * until their reply or event is there or time runs out.
 */
#include "stand_in_driver.h"

#include <ws2tcpip.h>

#include <stdexcept>

namespace tolvane::testing {

StandInDriver::StandInDriver() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    _listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port was left at zero, so the system picks a free one; getsockname then writes it into
    // `address`, where _port is read from.
    if (_listener == INVALID_SOCKET || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(_listener, 1) != 0 || ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback: " + std::to_string(WSAGetLastError()));
    }
    _port = ntohs(address.sin_port);
}

StandInDriver::~StandInDriver() {
    // Shutting the socket down wakes the reader from a blocking recv. Without it the join below
    // would wait for as long as the engine stays connected.
    if (_socket != INVALID_SOCKET) {
        ::shutdown(_socket, SD_BOTH);
        ::closesocket(_socket);
    }
    if (_reader.joinable()) {
        _reader.join();
    }
    ::closesocket(_listener);
    WSACleanup();
}

bool StandInDriver::accept(std::chrono::milliseconds limit) {
    fd_set waiting;
    FD_ZERO(&waiting);
    FD_SET(_listener, &waiting);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // timeval wants whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
    timeval timeout{static_cast<long>(seconds.count()), static_cast<long>((limit - seconds).count() * 1000)};
    if (::select(0, &waiting, nullptr, nullptr, &timeout) != 1) {
        return false;
    }
    _socket = ::accept(_listener, nullptr, nullptr);
    if (_socket == INVALID_SOCKET) {
        return false;
    }
    _reader = std::thread(&StandInDriver::read_lines, this);
    return true;
}

void StandInDriver::read_lines() {
    std::string pending;
    char buffer[16384];
    // Zero is an orderly close and a negative count an error; both end the loop and mark the
    // engine as disconnected.
    for (int count; (count = ::recv(_socket, buffer, sizeof buffer, 0)) > 0;) {
        pending.append(buffer, static_cast<size_t>(count));
        std::lock_guard lock(_lock);
        // One receive may bring several lines or part of one. An unfinished tail stays in
        // `pending` until its newline arrives.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            // With exceptions off, a malformed line gives a discarded value; an exception leaving
            // this thread would end the whole test program.
            Json line = Json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            (line.contains("reply") ? _replies : _events).push_back(std::move(line));
        }
        _changed.notify_all();
    }
    std::lock_guard lock(_lock);
    _disconnected = true;
    _changed.notify_all();
}

Json StandInDriver::command(const std::string& name, Json fields, std::chrono::milliseconds limit) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(_lock);
        id = ++_next_command;
    }
    fields["command"] = name;
    fields["id"] = id;
    const std::string text = fields.dump() + "\n";
    // send may take only part of the text, so the rest is offered again.
    for (size_t sent = 0; sent < text.size();) {
        const int count = ::send(_socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (count <= 0) {
            throw std::runtime_error("the stand-in engine is gone (" + name + ")");
        }
        sent += static_cast<size_t>(count);
    }
    std::unique_lock lock(_lock);
    Json reply;
    // Replies are kept and matched by id. A disconnect also ends the wait, with `reply` still
    // null, which is why null is checked below as well as the timeout.
    const bool answered = _changed.wait_for(lock, limit, [&] {
        for (const Json& candidate : _replies) {
            if (candidate["reply"] == id) {
                reply = candidate;
                return true;
            }
        }
        return _disconnected;
    });
    if (!answered || reply.is_null()) {
        throw std::runtime_error("no answer from the stand-in engine to " + name);
    }
    if (reply.contains("error")) {
        throw std::runtime_error("the stand-in engine refused " + name + ": " + reply["error"].get<std::string>());
    }
    return reply;
}

std::vector<Json> StandInDriver::events() const {
    std::lock_guard lock(_lock);
    return _events;
}

size_t StandInDriver::event_count() const {
    std::lock_guard lock(_lock);
    return _events.size();
}

bool StandInDriver::disconnected() const {
    std::lock_guard lock(_lock);
    return _disconnected;
}

std::optional<Json> StandInDriver::wait_for(const std::function<bool(const Json&)>& match,
                                            std::chrono::milliseconds limit, size_t from) const {
    std::unique_lock lock(_lock);
    std::optional<Json> found;
    // The events already stored are checked first, so a limit of 0 asks only about those. `match`
    // runs with _lock held and must not call back into this driver, or it would deadlock.
    _changed.wait_for(lock, limit, [&] {
        for (size_t index = from; index < _events.size(); ++index) {
            if (match(_events[index])) {
                found = _events[index];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::function<bool(const Json&)> event_named(const std::string& name) {
    return [name](const Json& event) { return event.value("event", "") == name; };
}

}  // namespace tolvane::testing
