#pragma once
// Real child processes for the Windows process tests.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "support/wait_until.h"

namespace tolvane::testing {

// A program started with CREATE_NO_WINDOW; ended when the object goes. With a job,
// the child starts inside it.
class WindowsChild {
public:
    WindowsChild(const std::filesystem::path& program, const std::wstring& arguments, HANDLE job = nullptr);
    ~WindowsChild();
    WindowsChild(const WindowsChild&) = delete;
    WindowsChild& operator=(const WindowsChild&) = delete;

    DWORD pid() const { return _pid; }
    bool running() const;
    // Its exit status once it has ended.
    DWORD wait() const;
    void terminate();

private:
    HANDLE _process = nullptr;
    DWORD _pid = 0;
};

// True while the process with this id runs.
bool process_running(DWORD pid);
// Ends the process with this id.
void terminate_process(DWORD pid);

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::wstring name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring _name;
    std::wstring _old;
    bool _had_old = false;
};

// What the stand-in game of the tests (recording_game) wrote about its start.
struct GameRecord {
    std::string cwd;
    DWORD pid = 0;
    std::string command_line;
    std::vector<std::string> arguments;
};

// Waits for the record that the stand-in game writes into `folder` and reads it.
GameRecord read_game_record(const std::filesystem::path& folder);

}  // namespace tolvane::testing
