// The process list from /proc, ending processes by image name, and holds on
// processes that tell when they end (pidfds).
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/c_handle.h"
#include "platform/platform.h"

namespace tolvane::platform {
namespace {

constexpr const char* PROC_ROOT = "/proc";
constexpr auto GONE_POLL_INTERVAL = std::chrono::milliseconds(20);
constexpr const char* LIST_TIMED_OUT = "读取进程列表超时";
constexpr const char* NOT_GONE_IN_TIME = "进程在 15 秒内未退出";
// Field 22 of /proc/PID/stat, counted from the state (field 3) as the first token
// after the command name.
constexpr size_t START_TIME_TOKEN = 22 - 3;

struct ProcessEntry {
    pid_t pid = 0;
    std::string start_time;  // tells a process from a later one with the same id
    std::string image_name;
};

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The last element of a program path, split at both kinds of separator: a game
// run through Wine shows its Windows path here.
std::string last_path_element(std::string_view program) {
    const size_t separator = program.find_last_of("/\\");
    return std::string(separator == std::string_view::npos ? program : program.substr(separator + 1));
}

// The name of the program a process was started as. A script started through its
// "#!" line runs as "interpreter script args…", while the kernel names the process
// after the script: the script is then the program, as it would be on Windows.
std::string image_name_of(const std::string& command_line, const std::string& kernel_name) {
    std::vector<std::string_view> arguments;
    for (size_t start = 0; start < command_line.size();) {
        const size_t end = command_line.find('\0', start);
        const size_t stop = end == std::string::npos ? command_line.size() : end;
        arguments.push_back(std::string_view(command_line).substr(start, stop - start));
        start = stop + 1;
    }
    if (arguments.empty() || arguments[0].empty()) {
        return kernel_name;
    }
    const std::string program = last_path_element(arguments[0]);
    if (arguments.size() > 1 && !kernel_name.empty() && !program.starts_with(kernel_name)) {
        std::string script = last_path_element(arguments[1]);
        if (script.starts_with(kernel_name)) {
            return script;
        }
    }
    return program;
}

// Nothing when the process is gone or a zombie: a zombie runs nothing any more.
std::optional<ProcessEntry> read_process(pid_t pid) {
    const std::string folder = std::string(PROC_ROOT) + "/" + std::to_string(pid);
    const auto stat = read_whole(folder + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    const size_t open = stat->find('(');
    const size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    std::istringstream rest(stat->substr(close + 1));
    std::vector<std::string> tokens{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
    if (tokens.size() <= START_TIME_TOKEN || tokens[0] == "Z" || tokens[0] == "X") {
        return std::nullopt;
    }
    ProcessEntry entry;
    entry.pid = pid;
    entry.start_time = tokens[START_TIME_TOKEN];
    const std::string kernel_name = stat->substr(open + 1, close - open - 1);
    entry.image_name = image_name_of(read_whole(folder + "/cmdline").value_or(""), kernel_name);
    return entry;
}

std::vector<ProcessEntry> scan_processes() {
    CHandle<DIR, ::closedir> proc(::opendir(PROC_ROOT));
    if (!proc) {
        throw ProcessError("无法读取进程列表：" + std::system_category().message(errno));
    }
    std::vector<ProcessEntry> entries;
    while (const dirent* item = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        if (auto entry = read_process(static_cast<pid_t>(pid))) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Runs `work` on a thread of its own and waits at most the process-command limit.
// A /proc read can block on a stuck process; the caller is freed in time, and the
// abandoned thread ends whenever the read does.
template <typename Work>
auto within_time_limit(Work work) {
    using Result = decltype(work());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(PROCESS_COMMAND_TIMEOUT) != std::future_status::ready) {
        throw ProcessError(LIST_TIMED_OUT);
    }
    return result.get();
}

bool still_running(const ProcessEntry& process) {
    const auto now = read_process(process.pid);
    return now && now->start_time == process.start_time;
}

void close_if_open(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

// A pidfd, readable once the process has ended, and an eventfd that stop() makes
// readable.
struct ProcessWatch::Handles {
    int process = -1;
    int stopped = -1;
    ~Handles() {
        close_if_open(process);
        close_if_open(stopped);
    }
};

ProcessWatch::ProcessWatch(ProcessId id, std::unique_ptr<Handles> handles) : _id(id), _handles(std::move(handles)) {}

ProcessWatch::~ProcessWatch() = default;

bool ProcessWatch::wait() {
    pollfd watched[2] = {{_handles->process, POLLIN, 0}, {_handles->stopped, POLLIN, 0}};
    while (true) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;  // cannot tell; nobody is told the game ended
        }
        if (watched[1].revents != 0) {
            return false;
        }
        if (watched[0].revents != 0) {
            return true;
        }
    }
}

void ProcessWatch::stop() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(_handles->stopped, &one, sizeof one);
}

std::unique_ptr<ProcessWatch> watch_process(ProcessId id) {
#ifdef SYS_pidfd_open
    auto handles = std::make_unique<ProcessWatch::Handles>();
    handles->process = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
    if (handles->process < 0) {
        return nullptr;  // gone, or a kernel before pidfds; the descriptor is close-on-exec
    }
    handles->stopped = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (handles->stopped < 0) {
        return nullptr;
    }
    return std::make_unique<ProcessWatch>(id, std::move(handles));
#else
    (void)id;
    return nullptr;
#endif
}

std::vector<RunningProcess> running_processes() {
    const auto entries = within_time_limit(scan_processes);
    std::vector<RunningProcess> processes;
    processes.reserve(entries.size());
    for (const auto& entry : entries) {
        processes.push_back({static_cast<ProcessId>(entry.pid), entry.image_name});
    }
    return processes;
}

std::vector<std::string> running_image_names() {
    std::vector<std::string> names;
    for (auto& process : running_processes()) {
        names.push_back(std::move(process.image_name));
    }
    return names;
}

EndResult end_processes_named(const std::string& image_name) {
    const auto deadline = std::chrono::steady_clock::now() + PROCESS_COMMAND_TIMEOUT;
    const pid_t self = ::getpid();
    const auto targets = within_time_limit([image_name, self] {
        std::vector<ProcessEntry> named;
        for (auto& entry : scan_processes()) {
            if (entry.image_name == image_name && entry.pid != self) {
                named.push_back(std::move(entry));
            }
        }
        return named;
    });

    std::string refusal;
    std::vector<ProcessEntry> signalled;
    for (const auto& target : targets) {
        if (::kill(target.pid, SIGKILL) == 0) {
            signalled.push_back(target);
        } else if (errno != ESRCH && refusal.empty()) {  // ESRCH: it ended on its own meanwhile
            refusal = std::system_category().message(errno);
        }
    }
    while (true) {
        std::erase_if(signalled, [](const ProcessEntry& process) { return !still_running(process); });
        if (signalled.empty() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(GONE_POLL_INTERVAL);
    }
    if (!refusal.empty()) {
        return {false, refusal};
    }
    if (!signalled.empty()) {
        return {false, NOT_GONE_IN_TIME};
    }
    return {true, {}};
}

}  // namespace tolvane::platform
