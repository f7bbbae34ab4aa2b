#pragma once
// A helper program of the tests (tests/helpers), run as a child so that a test can
// end it abruptly at any moment, the way a crash or the task manager would.

#include <memory>
#include <string>
#include <vector>

namespace tolvane::testing {

class HelperProcess {
public:
    // `helper` is the program's name without ".exe"; `arguments` are UTF-8 text.
    HelperProcess(const std::string& helper, const std::vector<std::string>& arguments);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Ends the program at once (SIGKILL, TerminateProcess) and waits until it has gone.
    void kill();

private:
    struct Running;
    std::unique_ptr<Running> _running;
};

// Runs a helper program to its end with its standard output discarded.
struct HelperRun {
    int exit_status = -1;
    std::string error_output;  // what it wrote to standard error
};
HelperRun run_helper(const std::string& helper, const std::vector<std::string>& arguments);

// A helper program's own arguments as UTF-8, without its name (Windows hands
// `main` its arguments in the ANSI code page).
std::vector<std::string> helper_arguments(int argc, char** argv);

}  // namespace tolvane::testing
