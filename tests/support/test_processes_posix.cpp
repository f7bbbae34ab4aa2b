/*
 * Starts, watches and ends real processes for tests, and keeps tests that use game-named processes
 * apart with a machine-wide file lock. ChildProcess owns a direct child; a detached one is reached
 * through the process id in its record, and adopt_orphans has to run before its parent ends so
 * that reap can collect it. The recording script and read_script_record share a simple format of
 * key=value lines.
 */
#include "support/test_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolvane::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program, std::vector<std::string> argv, bool own_group)
    : _own_group(own_group) {
    std::vector<char*> raw;
    for (auto& argument : argv) {
        raw.push_back(argument.data());
    }
    raw.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid, which is why kill_and_reap
        // can signal the group as -_pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int error = posix_spawn(&_pid, program.c_str(), nullptr, &attributes, raw.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number. Throwing from the constructor also means the
    // destructor does not run, so no signal is sent when there is no child.
    if (error != 0) {
        throw std::runtime_error("posix_spawn " + program.string() + " failed: " + std::to_string(error));
    }
}

ChildProcess::~ChildProcess() {
    kill_and_reap();
}

void ChildProcess::kill_and_reap() {
    // Once reaped, the pid may be given to an unrelated process, so it must not be signalled
    // again.
    if (_reaped) {
        return;
    }
    ::kill(_own_group ? -_pid : _pid, SIGKILL);
    wait();
}

// Only the call that reaps the child gets its wait status; a later call returns 0 at once.
int ChildProcess::wait() {
    int status = 0;
    if (!_reaped) {
        while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
        }
        _reaped = true;
    }
    return status;
}

namespace {
constexpr const char* GAME_PROCESS_LOCK_FILE = "/tmp/tolvane-game-processes.lock";
}

// The lock belongs to the open file and goes when that is closed, also when the test program dies.
// O_CLOEXEC keeps programs started meanwhile from holding it on.
GameProcessLock::GameProcessLock() : _fd(::open(GAME_PROCESS_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (_fd < 0) {
        throw std::runtime_error(std::string("cannot open ") + GAME_PROCESS_LOCK_FILE);
    }
    while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

GameProcessLock::~GameProcessLock() {
    ::close(_fd);
}

void copy_program(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms(0755));
}

bool process_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may contain some itself, so the last one counts.
    // In "12 (a) b) S 1" it is at 8, and the state letter S at 10.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

void adopt_orphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void reap(pid_t pid) {
    // Only an interrupted wait is repeated; any other failure, such as a pid that is not a child,
    // ends the loop.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void write_recording_script(const std::filesystem::path& path) {
    std::ofstream script(path, std::ios::binary | std::ios::trunc);
    // The record is written under another name and then moved, so a reader that sees "record"
    // finds it complete. exec keeps the process id, so the recorded pid is that of the sleep.
    script << R"sh(#!/bin/sh
{
  printf 'cwd=%s\n' "$(pwd -P)"
  printf 'pid=%s\n' "$$"
  for fd in /proc/$$/fd/*; do printf 'fd=%s\n' "$(readlink "$fd")"; done
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
} > record.tmp
mv record.tmp record
exec sleep 60
)sh";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

ScriptRecord read_script_record(const std::filesystem::path& folder) {
    const auto path = folder / "record";
    if (!wait_until([&] { return std::filesystem::exists(path); })) {
        throw std::runtime_error("no record in " + folder.string());
    }
    ScriptRecord record;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first equals sign splits the line: "arg=a=b" gives the argument a=b.
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "cwd") {
            record.cwd = value;
        } else if (key == "pid") {
            record.pid = static_cast<pid_t>(std::stol(value));
        } else if (key == "fd") {
            record.descriptors.push_back(value);
        } else if (key == "arg") {
            record.arguments.push_back(value);
        }
    }
    return record;
}

}  // namespace tolvane::testing
