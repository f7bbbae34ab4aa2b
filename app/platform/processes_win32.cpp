// Starting the game as a process of its own; listing and ending processes through
// the system's tasklist and taskkill.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {

using win32::Handle;

constexpr DWORD DETACHED_FLAGS =
    CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_BREAKAWAY_FROM_JOB;
constexpr DWORD COMMAND_FLAGS =
    CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
constexpr const char* TASKLIST = "tasklist.exe";
constexpr const char* TASKKILL = "taskkill.exe";
// How long the output may still trickle in after a command has ended.
constexpr auto OUTPUT_GRACE = std::chrono::seconds(1);

ProcessError last_error_as_process_error() {
    return ProcessError(win32::system_message(::GetLastError()));
}

struct CommandResult {
    DWORD exit_status = 0;
    std::string standard_output;  // UTF-8
    std::string error_output;     // UTF-8
};

// Everything that the command writes into one pipe. The reading thread may outlive
// the call (a descendant that escaped the job keeps the pipe open): it shares this.
class PipeReader {
public:
    explicit PipeReader(Handle pipe) : _state(std::make_shared<State>()) {
        std::thread([state = _state, pipe = std::move(pipe)] {
            char buffer[4096];
            DWORD got = 0;
            while (::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
                std::lock_guard lock(state->mutex);
                state->bytes.append(buffer, got);
            }
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        }).detach();
    }

    // What was read; nothing when the pipe did not close before `deadline`.
    std::optional<std::string> wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(_state->mutex);
        if (!_state->changed.wait_until(lock, deadline, [&] { return _state->done; })) {
            return std::nullopt;
        }
        return _state->bytes;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string bytes;
        bool done = false;
    };
    std::shared_ptr<State> _state;
};

// Standard pipes of a command: ours to read, the child's to write.
struct Pipe {
    Handle read;
    Handle write;
};

Pipe make_pipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inheritable, 0)) {
        throw last_error_as_process_error();
    }
    Pipe pipe{Handle(read), Handle(write)};
    ::SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// The first `name` in an absolute folder of PATH, else in the system folder. The
// launcher's working folder is never searched.
std::filesystem::path find_command(const std::string& name) {
    const std::wstring wide_name = win32::to_wide(name);
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring search_path(size, L'\0');
    search_path.resize(::GetEnvironmentVariableW(L"PATH", search_path.data(), size));
    std::wstring_view rest(search_path);
    while (!rest.empty()) {
        const size_t separator = rest.find(L';');
        std::wstring entry(rest.substr(0, separator));
        std::erase(entry, L'"');
        rest.remove_prefix(separator == std::wstring_view::npos ? rest.size() : separator + 1);
        const std::filesystem::path folder(entry);
        std::error_code error;
        if (folder.is_absolute() && std::filesystem::is_regular_file(folder / wide_name, error)) {
            return folder / wide_name;
        }
    }
    wchar_t system_folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        const auto candidate = std::filesystem::path(system_folder) / wide_name;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    throw ProcessError("找不到系统命令 " + name);
}

// A job whose processes end when its last handle closes.
Handle make_kill_on_close_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        job.reset();
    }
    return job;
}

class AttributeList {
public:
    explicit AttributeList(std::vector<HANDLE> inherited) : _inherited(std::move(inherited)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        _storage.resize(size);
        _list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_storage.data());
        if (!::InitializeProcThreadAttributeList(_list, 1, 0, &size)) {
            throw last_error_as_process_error();
        }
        if (!::UpdateProcThreadAttribute(_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, _inherited.data(),
                                         _inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(_list);
            throw last_error_as_process_error();
        }
    }
    ~AttributeList() { ::DeleteProcThreadAttributeList(_list); }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return _list; }

private:
    std::vector<HANDLE> _inherited;
    std::vector<char> _storage;
    LPPROC_THREAD_ATTRIBUTE_LIST _list = nullptr;
};

// Runs a system command directly (no command shell) and captures its output.
// Ended with everything it started when it outlasts the process-command limit.
CommandResult run_command(const std::string& name, const std::vector<std::string>& arguments) {
    const auto deadline = std::chrono::steady_clock::now() + PROCESS_COMMAND_TIMEOUT;
    const std::filesystem::path program = find_command(name);
    std::string command_line = quote_windows_argument(path_to_utf8(program));
    for (const auto& argument : arguments) {
        command_line += " " + quote_windows_argument(argument);
    }
    std::wstring wide_command_line = win32::to_wide(command_line);

    Pipe output = make_pipe();
    Pipe errors = make_pipe();
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                               nullptr));
    // Only the three standard handles reach the command, not every inheritable
    // handle that other threads of the launcher hold at this moment.
    AttributeList attributes({input.get(), output.write.get(), errors.write.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.write.get();
    startup.StartupInfo.hStdError = errors.write.get();
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), wide_command_line.data(), nullptr, nullptr, TRUE, COMMAND_FLAGS, nullptr,
                          nullptr, &startup.StartupInfo, &started)) {
        throw last_error_as_process_error();
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    // Without the job (a system that refuses nested jobs) a time-out ends the
    // command itself, not what it started.
    Handle job = make_kill_on_close_job();
    if (job && !::AssignProcessToJobObject(job.get(), process.get())) {
        job.reset();
    }
    ::ResumeThread(thread.get());
    output.write.reset();
    errors.write.reset();
    PipeReader output_reader(std::move(output.read));
    PipeReader error_reader(std::move(errors.read));

    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
        WAIT_OBJECT_0) {
        if (job) {
            ::TerminateJobObject(job.get(), 1);
        } else {
            ::TerminateProcess(process.get(), 1);
        }
        throw ProcessError(name + " 在 " + std::to_string(PROCESS_COMMAND_TIMEOUT.count()) + " 秒内未结束");
    }
    CommandResult result;
    ::GetExitCodeProcess(process.get(), &result.exit_status);
    job.reset();  // ends whatever the command left behind, and with it their hold on the pipes
    const auto output_deadline = std::max(deadline, std::chrono::steady_clock::now() + OUTPUT_GRACE);
    const auto standard_output = output_reader.wait_until(output_deadline);
    const auto error_output = error_reader.wait_until(output_deadline);
    if (!standard_output || !error_output) {
        throw ProcessError(name + " 的输出在 " + std::to_string(PROCESS_COMMAND_TIMEOUT.count()) + " 秒内未结束");
    }
    try {
        result.standard_output = win32::oem_to_utf8(*standard_output);
        result.error_output = win32::oem_to_utf8(*error_output);
    } catch (const std::system_error& error) {
        throw ProcessError(error.what());
    }
    return result;
}

// The started game's process, or nothing when the start failed.
std::optional<PROCESS_INFORMATION> create_detached(const std::filesystem::path& program, std::wstring& command_line,
                                                   const std::filesystem::path& working_dir, DWORD flags) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          working_dir.c_str(), &startup, &started)) {
        return std::nullopt;
    }
    return started;
}

}  // namespace

// The process, waitable once it has ended, and an event that stop() sets.
struct ProcessWatch::Handles {
    Handle process;
    Handle stopped;
};

ProcessWatch::ProcessWatch(ProcessId id, std::unique_ptr<Handles> handles) : _id(id), _handles(std::move(handles)) {}

ProcessWatch::~ProcessWatch() = default;

bool ProcessWatch::wait() {
    const HANDLE watched[2] = {_handles->process.get(), _handles->stopped.get()};
    return ::WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0;
}

void ProcessWatch::stop() {
    ::SetEvent(_handles->stopped.get());
}

namespace {

std::unique_ptr<ProcessWatch> watch_handle(ProcessId id, Handle process) {
    auto handles = std::make_unique<ProcessWatch::Handles>();
    handles->process = std::move(process);
    handles->stopped = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!handles->process || !handles->stopped) {
        return nullptr;
    }
    return std::make_unique<ProcessWatch>(id, std::move(handles));
}

// The game keeps nothing of the launcher's; the launcher keeps only a handle that
// tells when the game has ended.
std::unique_ptr<ProcessWatch> watch_started(const PROCESS_INFORMATION& started) {
    const Handle thread(started.hThread);
    return watch_handle(started.dwProcessId, Handle(started.hProcess));
}

}  // namespace

std::unique_ptr<ProcessWatch> watch_process(ProcessId id) {
    return watch_handle(id, Handle(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id))));
}

std::unique_ptr<ProcessWatch> spawn_detached(const std::filesystem::path& program, const std::string& argument_text,
                                             const std::filesystem::path& working_dir) {
    // The user's text goes to the game exactly as typed; the game's C runtime splits it.
    std::wstring command_line = L"\"" + program.native() + L"\"";
    if (!argument_text.empty()) {
        try {
            command_line += L" " + win32::to_wide(argument_text);
        } catch (const std::system_error& error) {
            throw ProcessError(error.what());
        }
    }
    if (const auto started = create_detached(program, command_line, working_dir, DETACHED_FLAGS)) {
        return watch_started(*started);
    }
    // A job of the launcher's that forbids breakaway refuses the first try; the game
    // then stays in that job, which is still better than not starting it.
    if (::GetLastError() == ERROR_ACCESS_DENIED) {
        if (const auto started =
                create_detached(program, command_line, working_dir, DETACHED_FLAGS & ~CREATE_BREAKAWAY_FROM_JOB)) {
            return watch_started(*started);
        }
    }
    throw last_error_as_process_error();
}

std::vector<RunningProcess> running_processes() {
    const CommandResult result = run_command(TASKLIST, {"/FO", "CSV", "/NH"});
    return parse_tasklist_processes(result.standard_output);
}

std::vector<std::string> running_image_names() {
    std::vector<std::string> names;
    for (auto& process : running_processes()) {
        names.push_back(std::move(process.image_name));
    }
    return names;
}

EndResult end_processes_named(const std::string& image_name) {
    const CommandResult result = run_command(TASKKILL, {"/F", "/IM", image_name});
    if (result.exit_status == 0) {
        return {true, {}};
    }
    return {false,
            taskkill_failure_detail(result.standard_output, result.error_output, static_cast<int>(result.exit_status))};
}

}  // namespace tolvane::platform
