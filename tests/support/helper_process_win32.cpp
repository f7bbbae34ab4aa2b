/*
 * Starts helper programs from the test binary folder with CreateProcessW, their UTF-8 arguments
 * turned into one quoted wide command line. A HelperProcess keeps a WindowsChild to terminate
 * later, while run_helper waits for the end and collects standard error through a scratch file.
 * Inside a helper, helper_arguments reverses the conversion and gives the arguments back as UTF-8.
 */
#include "support/helper_process.h"

#include "support/child_process_win32.h"  // windows.h, before shellapi.h

#include <shellapi.h>

#include <stdexcept>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvane::testing {

struct HelperProcess::Running {
    WindowsChild child;
};

namespace {

std::filesystem::path helper_program(const std::string& helper) {
    return platform::path_from_utf8(TOLVANE_TEST_BIN_DIR) / (helper + ".exe");
}

// The tests' arguments (addresses, paths) hold no quotation marks.
std::wstring quoted_arguments(const std::vector<std::string>& arguments) {
    std::wstring command_line;
    for (const auto& argument : arguments) {
        // Only the first argument goes without a leading space: a and b c become "a" "b c", so a
        // space inside an argument does not split it.
        command_line += (command_line.empty() ? L"\"" : L" \"") + platform::path_from_utf8(argument).native() + L"\"";
    }
    return command_line;
}

}  // namespace

HelperProcess::HelperProcess(const std::string& helper, const std::vector<std::string>& arguments) {
    _running.reset(new Running{WindowsChild(helper_program(helper), quoted_arguments(arguments))});
}

HelperProcess::~HelperProcess() = default;

void HelperProcess::kill() {
    _running->child.terminate();
}

HelperRun run_helper(const std::string& helper, const std::vector<std::string>& arguments) {
    const auto program = helper_program(helper);
    // The program's own name must come first, because the child's argument parsing takes the first
    // item as the name and helper_arguments skips it.
    std::wstring command_line = L"\"" + program.native() + L"\" " + quoted_arguments(arguments);
    TempDir scratch;
    const auto errors_path = scratch / "stderr";
    // TRUE lets the child inherit both handles; CreateProcessW must also be told to pass handles
    // on, which its own TRUE does.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE errors = ::CreateFileW(errors_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE discard =
        ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = discard;
    startup.hStdError = errors;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const BOOL created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    ::CloseHandle(errors);
    ::CloseHandle(discard);
    if (!created) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
    }
    ::CloseHandle(started.hThread);
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(started.hProcess, &status);
    ::CloseHandle(started.hProcess);
    return {static_cast<int>(status), read_file(errors_path)};
}

std::vector<std::string> helper_arguments(int, char**) {
    int count = 0;
    // The list and its strings are one allocation, so the single LocalFree after the loop releases
    // everything.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(platform::path_to_utf8(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

}  // namespace tolvane::testing
