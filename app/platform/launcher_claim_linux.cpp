// One launcher per application folder on Linux: a Unix socket in the abstract
// namespace. Only one process can bind a name; the kernel frees it when that process
// ends, however it ends; later starts connect to it to reach the running launcher.
// The name carries the user id, and both sides check the other's user, so another
// user's launcher is never asked and never obeyed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {

constexpr std::string_view REQUEST = "come-forward\n";
constexpr std::string_view ACCEPTED = "ok\n";
constexpr std::string_view CLOSING = "closing\n";
constexpr int BACKLOG = 8;
// How long the running launcher waits for a request once a start has connected.
constexpr timeval REQUEST_WAIT{1, 0};

class Socket {
public:
    Socket() : _fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (_fd < 0) {
            throw std::system_error(errno, std::generic_category(), "socket");
        }
    }
    explicit Socket(int fd) : _fd(fd) {}
    ~Socket() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return _fd; }
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

struct Address {
    sockaddr_un address{};
    socklen_t length = 0;
};

// "\0" + name: abstract, so nothing is created on disk and nothing stays behind.
Address abstract_address(const std::filesystem::path& folder) {
    const std::string name = launcher_claim_name(folder) + "-" + std::to_string(::getuid());
    Address result;
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());  // a few dozen bytes: fits
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

bool send_text(int fd, std::string_view text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads until a line has come or the peer stopped; the receive time-out bounds it.
std::string read_line(int fd) {
    std::string line;
    char byte = 0;
    while (line.size() < 64 && ::recv(fd, &byte, 1, 0) == 1) {
        line.push_back(byte);
        if (byte == '\n') {
            break;
        }
    }
    return line;
}

void set_timeout(int fd, int option, timeval wait) {
    ::setsockopt(fd, SOL_SOCKET, option, &wait, sizeof(wait));
}

class SocketClaim final : public LauncherClaim {
public:
    explicit SocketClaim(int listening) : _listening(listening) {
        _listener = std::thread([this] { serve(); });
    }

    ~SocketClaim() override {
        // Shutting the listening socket down wakes the accept() that waits on it.
        _stopping = true;
        ::shutdown(_listening.fd(), SHUT_RDWR);
        _listener.join();
    }

    void on_request(ComeForward come_forward) override {
        std::lock_guard lock(_handler_lock);
        _come_forward = std::move(come_forward);
        _handler_was_set = true;
    }

private:
    void serve() {
        while (!_stopping) {
            const int fd = ::accept4(_listening.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            const Socket connection(fd);
            if (_stopping || !peer_is_this_user(fd)) {
                continue;
            }
            set_timeout(fd, SO_RCVTIMEO, REQUEST_WAIT);
            if (read_line(fd) == REQUEST) {
                if (const auto reply = answer(); !reply.empty()) {
                    send_text(fd, reply);
                }
            }
        }
    }

    // The reply to one request; empty when the window did not come forward.
    std::string_view answer() {
        std::lock_guard lock(_handler_lock);
        if (!_come_forward) {
            return _handler_was_set ? CLOSING : ACCEPTED;
        }
        try {
            return _come_forward() ? ACCEPTED : std::string_view();
        } catch (...) {
            return {};
        }
    }

    const Socket _listening;
    std::mutex _handler_lock;  // held while a request is answered
    ComeForward _come_forward;
    bool _handler_was_set = false;
    std::atomic<bool> _stopping{false};
    std::thread _listener;
};

}  // namespace

std::unique_ptr<LauncherClaim> LauncherClaim::claim(const std::filesystem::path& application_folder) {
    const Address address = abstract_address(application_folder);
    Socket listening;
    if (::bind(listening.fd(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        if (errno == EADDRINUSE) {
            return nullptr;
        }
        throw std::system_error(errno, std::generic_category(), "bind");
    }
    // From here on the kernel queues the connections of later starts until the
    // listener takes them.
    if (::listen(listening.fd(), BACKLOG) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen");
    }
    return std::make_unique<SocketClaim>(listening.release());
}

HandOver ask_running_launcher(const std::filesystem::path& application_folder, std::chrono::milliseconds bound) {
    const Address address = abstract_address(application_folder);
    Socket connection;
    const timeval wait{static_cast<time_t>(bound.count() / 1000),
                       static_cast<suseconds_t>(bound.count() % 1000 * 1000)};
    set_timeout(connection.fd(), SO_SNDTIMEO, wait);
    set_timeout(connection.fd(), SO_RCVTIMEO, wait);
    if (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        // Refused: nobody binds the name now. A full queue or a time-out: a launcher
        // holds it but does not take requests.
        return errno == ECONNREFUSED || errno == ENOENT ? HandOver::gone : HandOver::unreachable;
    }
    if (!peer_is_this_user(connection.fd()) || !send_text(connection.fd(), REQUEST)) {
        return HandOver::unreachable;
    }
    const std::string reply = read_line(connection.fd());
    if (reply == ACCEPTED) {
        return HandOver::accepted;
    }
    return reply == CLOSING ? HandOver::gone : HandOver::unreachable;
}

}  // namespace tolvane::platform
