/*
 * Starts and ends real Windows processes for tests, changes environment variables for a limited
 * scope, and reads back what a started game recorded about itself. A WindowsChild owns its process
 * handle from construction to destruction, and its state checks wait on that handle. The free
 * functions work from a process id instead and open a handle for each call. The record is polled
 * for, then split into key=value lines.
 */
#include "support/child_process_win32.h"

#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace tolvane::testing {

// The quoted program path comes first so that a path with spaces stays one argument.
// CreateProcessW may write into the command line, hence the mutable string.
WindowsChild::WindowsChild(const std::filesystem::path& program, const std::wstring& arguments, HANDLE job) {
    std::wstring command_line = L"\"" + program.native() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // With a job the child starts suspended, so none of its code runs before it is in the job.
    const DWORD flags = CREATE_NO_WINDOW | (job ? CREATE_SUSPENDED : 0);
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &startup, &started)) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
    }
    // The destructor does not run when a constructor throws, so the suspended child is ended here.
    if (job && !::AssignProcessToJobObject(job, started.hProcess)) {
        ::TerminateProcess(started.hProcess, 1);
        throw std::runtime_error("AssignProcessToJobObject failed: " + std::to_string(::GetLastError()));
    }
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    _process = started.hProcess;
    _pid = started.dwProcessId;
}

WindowsChild::~WindowsChild() {
    terminate();
    ::CloseHandle(_process);
}

bool WindowsChild::running() const {
    return ::WaitForSingleObject(_process, 0) == WAIT_TIMEOUT;
}

// The exit status is final only after the process has ended, so the wait comes first.
DWORD WindowsChild::wait() const {
    ::WaitForSingleObject(_process, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(_process, &status);
    return status;
}

void WindowsChild::terminate() {
    if (running()) {
        ::TerminateProcess(_process, 1);
        ::WaitForSingleObject(_process, INFINITE);
    }
}

bool process_running(DWORD pid) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) {
        return false;
    }
    // An ended process can still be opened while another handle to it exists, so opening it alone
    // does not prove that it runs.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

void terminate_process(DWORD pid) {
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, 5000);
        ::CloseHandle(process);
    }
}

ScopedEnvironment::ScopedEnvironment(std::wstring name, const std::wstring& value) : _name(std::move(name)) {
    // With no buffer the call returns the size including the final null, and the second call
    // returns the length without it: for "abc", 4 and then 3. Zero means the variable was unset,
    // and the destructor then removes it.
    const DWORD size = ::GetEnvironmentVariableW(_name.c_str(), nullptr, 0);
    if (size > 0) {
        _old.resize(size);
        _old.resize(::GetEnvironmentVariableW(_name.c_str(), _old.data(), size));
        _had_old = true;
    }
    ::SetEnvironmentVariableW(_name.c_str(), value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    ::SetEnvironmentVariableW(_name.c_str(), _had_old ? _old.c_str() : nullptr);
}

GameRecord read_game_record(const std::filesystem::path& folder) {
    const auto path = folder / "record";
    // The game renames its finished record into place; for a moment after the rename its
    // handle may still hold the file (Wine's MoveFileEx does), so a first read can fail.
    std::string text;
    const bool read = wait_until([&] {
        try {
            text = read_file(path);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    });
    if (!read) {
        throw std::runtime_error("no record in the game folder");
    }
    GameRecord record;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // For a last line without a newline, end is npos and substr stops at the end of the text.
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Only the first equals sign splits, so "arg=a=b" gives the value "a=b".
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "cwd") {
            record.cwd = value;
        } else if (key == "pid") {
            record.pid = static_cast<DWORD>(std::stoul(value));
        } else if (key == "command_line") {
            record.command_line = value;
        } else if (key == "arg") {
            // The arg key may repeat, and its values keep their order in the file.
            record.arguments.push_back(value);
        }
    }
    return record;
}

}  // namespace tolvane::testing
