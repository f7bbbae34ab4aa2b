// One launcher per application folder on Windows. The lock is a mutex in the
// session's Local\ namespace: owned by the launcher's main thread for its whole
// run, released by the system when the process ends, however it ends. The
// rendezvous is a named pipe of the session, served by a thread of the claim; a
// later start connects, lets the running launcher take the foreground, asks and
// waits for the answer.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {

constexpr std::string_view REQUEST = "come-forward\n";
constexpr std::string_view ACCEPTED = "ok\n";
constexpr std::string_view CLOSING = "closing\n";
constexpr std::string_view STOP = "stop\n";
constexpr DWORD PIPE_BUFFER = 512;

std::wstring mutex_name(const std::filesystem::path& folder) {
    return L"Local\\" + win32::to_wide(launcher_claim_name(folder));
}

// Pipes are one namespace for every session: the session id keeps them apart.
std::wstring pipe_name(const std::filesystem::path& folder) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + win32::to_wide(launcher_claim_name(folder)) + L"-" + std::to_wstring(session);
}

bool write_text(HANDLE pipe, std::string_view text) {
    DWORD written = 0;
    return ::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// One line from a pipe opened for overlapped use, waiting at most `bound`.
std::string read_line(HANDLE pipe, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const win32::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::string line;
    char byte = 0;
    while (line.size() < 64 && line.find('\n') == std::string::npos) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        DWORD got = 0;
        if (!::ReadFile(pipe, &byte, 1, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (::WaitForSingleObject(event.get(), static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
            WAIT_OBJECT_0) {
            ::CancelIo(pipe);
            ::GetOverlappedResult(pipe, &overlapped, &got, TRUE);
            break;
        }
        if (!::GetOverlappedResult(pipe, &overlapped, &got, FALSE) || got != 1) {
            break;
        }
        line.push_back(byte);
    }
    return line;
}

// A line from a pipe opened for blocking use (the server's own end).
std::string read_line_blocking(HANDLE pipe) {
    std::string line;
    char byte = 0;
    DWORD got = 0;
    while (line.size() < 64 && ::ReadFile(pipe, &byte, 1, &got, nullptr) && got == 1) {
        line.push_back(byte);
        if (byte == '\n') {
            break;
        }
    }
    return line;
}

win32::Handle open_pipe_client(const std::wstring& name, DWORD flags) {
    return win32::Handle(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr));
}

class PipeClaim final : public LauncherClaim {
public:
    PipeClaim(win32::Handle mutex, std::wstring name, win32::Handle pipe)
        : _mutex(std::move(mutex)), _name(std::move(name)), _pipe(std::move(pipe)) {
        _listener = std::thread([this] { serve(); });
    }

    ~PipeClaim() override {
        // ConnectNamedPipe has no time-out: a client of our own wakes it.
        _stopping = true;
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto waker = open_pipe_client(_name, 0);
            if (waker) {
                write_text(waker.get(), STOP);
                break;
            }
            if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(_name.c_str(), 100)) {
                break;
            }
        }
        _listener.join();
        ::ReleaseMutex(_mutex.get());
    }

    void on_request(ComeForward come_forward) override {
        std::lock_guard lock(_handler_lock);
        _come_forward = std::move(come_forward);
        _handler_was_set = true;
    }

private:
    void serve() {
        while (!_stopping) {
            if (!::ConnectNamedPipe(_pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
                return;
            }
            if (!_stopping && read_line_blocking(_pipe.get()) == REQUEST) {
                if (const auto reply = answer(); !reply.empty()) {
                    write_text(_pipe.get(), reply);
                    ::FlushFileBuffers(_pipe.get());
                }
            }
            ::DisconnectNamedPipe(_pipe.get());
        }
    }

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

    const win32::Handle _mutex;
    const std::wstring _name;
    const win32::Handle _pipe;
    std::mutex _handler_lock;  // held while a request is answered
    ComeForward _come_forward;
    bool _handler_was_set = false;
    std::atomic<bool> _stopping{false};
    std::thread _listener;
};

}  // namespace

std::unique_ptr<LauncherClaim> LauncherClaim::claim(const std::filesystem::path& application_folder) {
    win32::Handle mutex(::CreateMutexW(nullptr, FALSE, mutex_name(application_folder).c_str()));
    if (!mutex) {
        win32::throw_last_error("CreateMutexW");
    }
    // Abandoned: its owner ended without letting go; the folder is free.
    const DWORD waited = ::WaitForSingleObject(mutex.get(), 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        return nullptr;
    }
    // Made before the claim is returned, so a later start finds it from the moment
    // the mutex is held. Only one pipe of this name: nobody else can serve it.
    std::wstring name = pipe_name(application_folder);
    win32::Handle pipe(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                          1, PIPE_BUFFER, PIPE_BUFFER, 0, nullptr));
    if (!pipe) {
        const DWORD error = ::GetLastError();
        ::ReleaseMutex(mutex.get());
        throw std::system_error(static_cast<int>(error), win32::win32_category(), "CreateNamedPipeW");
    }
    return std::make_unique<PipeClaim>(std::move(mutex), std::move(name), std::move(pipe));
}

HandOver ask_running_launcher(const std::filesystem::path& application_folder, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const std::wstring name = pipe_name(application_folder);
    win32::Handle pipe;
    for (;;) {
        pipe = open_pipe_client(name, FILE_FLAG_OVERLAPPED);
        if (pipe) {
            break;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return HandOver::gone;  // its holder has just ended
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (error != ERROR_PIPE_BUSY || left.count() <= 0 ||
            (!::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count())) &&
             ::GetLastError() != ERROR_FILE_NOT_FOUND)) {
            return HandOver::unreachable;
        }
    }
    // Windows gives the foreground only to a process that the one holding it allows.
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || !::AllowSetForegroundWindow(server)) {
        ::AllowSetForegroundWindow(ASFW_ANY);
    }
    {
        const win32::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        DWORD written = 0;
        if (!::WriteFile(pipe.get(), REQUEST.data(), static_cast<DWORD>(REQUEST.size()), nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            return HandOver::unreachable;
        }
        if (!::GetOverlappedResult(pipe.get(), &overlapped, &written, TRUE) || written != REQUEST.size()) {
            return HandOver::unreachable;
        }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::string reply = read_line(pipe.get(), std::max(left, std::chrono::milliseconds(0)));
    if (reply == ACCEPTED) {
        return HandOver::accepted;
    }
    return reply == CLOSING ? HandOver::gone : HandOver::unreachable;
}

}  // namespace tolvane::platform
