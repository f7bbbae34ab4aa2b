#pragma once
// Real child processes for process-control tests.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace tolvane::testing {

// A child started with posix_spawn; killed and reaped when the object goes.
class ChildProcess {
public:
    // `argv[0]` is what the child sees as its program path; `program` is the file run.
    // With `own_group` the child leads a process group of its own.
    ChildProcess(const std::filesystem::path& program, std::vector<std::string> argv, bool own_group = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    // Kills the child's whole process group (own_group) or the child, then reaps it.
    void kill_and_reap();
    // Reaps the child once it has ended; its wait status.
    int wait();

private:
    pid_t _pid = -1;
    bool _own_group = false;
    bool _reaped = false;
};

// Held by every test that starts game-named processes or counts on there being
// none: kill_game ends every such process on the machine, so these tests must
// not overlap, whichever test program or worktree they run from.
class GameProcessLock {
public:
    GameProcessLock();
    ~GameProcessLock();
    GameProcessLock(const GameProcessLock&) = delete;
    GameProcessLock& operator=(const GameProcessLock&) = delete;

private:
    int _fd = -1;
};

// A copy of `source` at `target`, executable by everyone.
void copy_program(const std::filesystem::path& source, const std::filesystem::path& target);

// True while `pid` runs: it exists and is not a zombie.
bool process_running(pid_t pid);

// Makes this process adopt orphaned descendants, so that a detached grandchild can
// be reaped by the test after it is killed.
void adopt_orphans();

// Reaps `pid`, a child or an adopted orphan, once it has ended.
void reap(pid_t pid);

// A shell script at `path` that records, into "record" in its working folder, the
// working folder, its process id, where each of its descriptors leads and its
// arguments, and then stays running as `sleep`.
void write_recording_script(const std::filesystem::path& path);

struct ScriptRecord {
    std::string cwd;
    pid_t pid = -1;
    std::vector<std::string> descriptors;
    std::vector<std::string> arguments;
};

// Waits for the record that a recording script writes into `folder` and reads it.
// Throws std::runtime_error when none appears in time.
ScriptRecord read_script_record(const std::filesystem::path& folder);

}  // namespace tolvane::testing
