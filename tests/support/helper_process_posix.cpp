/*
 * Starts helper programs from the test binary folder with posix_spawn. A HelperProcess hands its
 * child to a ChildProcess, which kills and reaps it. run_helper spawns directly instead, since it
 * has to redirect both output streams; it waits for the end and reads standard error back from a
 * scratch file.
 */
#include "support/helper_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/temp_dir.h"
#include "support/test_processes.h"

extern char** environ;

namespace tolvane::testing {

struct HelperProcess::Running {
    ChildProcess child;
};

HelperProcess::HelperProcess(const std::string& helper, const std::vector<std::string>& arguments) {
    const std::string program = std::string(TOLVANE_TEST_BIN_DIR) + "/" + helper;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    _running.reset(new Running{ChildProcess(program, argv)});
}

HelperProcess::~HelperProcess() = default;

void HelperProcess::kill() {
    _running->child.kill_and_reap();
}

HelperRun run_helper(const std::string& helper, const std::vector<std::string>& arguments) {
    const std::string program = std::string(TOLVANE_TEST_BIN_DIR) + "/" + helper;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (auto& argument : argv) {
        raw.push_back(argument.data());
    }
    // posix_spawn gets no argument count, so a null pointer must end the array. The pointers
    // borrow from argv, which must not change before the spawn.
    raw.push_back(nullptr);
    TempDir scratch;
    // A file, unlike a pipe, cannot fill up and block the child while the parent does nothing but
    // wait.
    const std::string errors = (scratch / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("posix_spawn " + program + " failed: " + std::to_string(error));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A helper ended by a signal has no exit status and is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(errors)};
}

std::vector<std::string> helper_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace tolvane::testing
