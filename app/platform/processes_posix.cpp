// Starting the game as a process of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/file_descriptor_posix.h"
#include "platform/platform.h"

extern char** environ;

namespace tolvane::platform {
namespace {

constexpr const char* WINE_PROGRAM = "wine";
constexpr const char* WINE_MISSING = "需要安装 Wine 才能在 Linux 上运行 Windows 版游戏";
constexpr std::string_view WINDOWS_EXECUTABLE_MAGIC = "MZ";

using posix::FileDescriptor;

std::string system_message(int error) {
    return std::system_category().message(error);
}

bool is_windows_executable(const std::filesystem::path& program) {
    std::ifstream file(program, std::ios::binary);
    char magic[2] = {};
    file.read(magic, sizeof magic);
    return file.gcount() == sizeof magic && std::string_view(magic, sizeof magic) == WINDOWS_EXECUTABLE_MAGIC;
}

// The first executable `name` in an absolute folder of PATH. Relative entries are
// skipped: the launcher's working folder is no place to pick a program from.
std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* search_path = std::getenv("PATH");
    if (!search_path) {
        return std::nullopt;
    }
    std::string_view rest(search_path);
    while (true) {
        const size_t colon = rest.find(':');
        const std::filesystem::path folder(std::string(rest.substr(0, colon)));
        if (folder.is_absolute()) {
            const auto candidate = folder / name;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

std::vector<std::string> argument_vector(const std::filesystem::path& program, const std::string& argument_text) {
    std::vector<std::string> arguments;
    if (is_windows_executable(program)) {
        const auto wine = find_on_path(WINE_PROGRAM);
        if (!wine) {
            throw ProcessError(WINE_MISSING);
        }
        arguments.push_back(wine->string());
    }
    arguments.push_back(program.string());
    for (auto& argument : split_windows_arguments(argument_text)) {
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// Everything below runs in the forked children of a possibly multi-threaded
// process: only async-signal-safe calls until exec.

[[noreturn]] void report_and_exit(int report_fd, int error) {
    [[maybe_unused]] const ssize_t written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

void mark_descriptors_close_on_exec(int first, int open_max) {
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
#endif
    for (int fd = first; fd < open_max; ++fd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        ::sigaction(signal_number, &default_action, nullptr);  // fails harmlessly for KILL and STOP
    }
}

// Descriptors between the launcher and the first child besides the error report.
struct ChildLinks {
    int null_fd;
    int report_fd;
    int pid_fd;  // the child writes the game's id here
    int ack_fd;  // and waits for one byte here before it exits
};

[[noreturn]] void run_detached_child(char* const argv[], const char* working_dir, const ChildLinks& links,
                                     int open_max) {
    const int report_fd = links.report_fd;
    // A session of its own: ending the launcher's process group or session leaves
    // the game alone. The second fork makes the game an orphan that is not a
    // session leader, so the launcher has no child to wait for and the game can
    // never take a controlling terminal.
    if (::setsid() < 0) {
        report_and_exit(report_fd, errno);
    }
    const pid_t game = ::fork();
    if (game < 0) {
        report_and_exit(report_fd, errno);
    }
    if (game > 0) {
        // Until this child exits the game's id cannot name another process, even
        // if the game ends at once: the launcher opens its hold on it meanwhile.
        [[maybe_unused]] const ssize_t written = ::write(links.pid_fd, &game, sizeof game);
        char ack = 0;
        while (::read(links.ack_fd, &ack, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    const int null_fd = links.null_fd;
    reset_signals();
    if (::chdir(working_dir) != 0) {
        report_and_exit(report_fd, errno);
    }
    for (int standard_fd = 0; standard_fd <= 2; ++standard_fd) {
        if (::dup2(null_fd, standard_fd) < 0) {
            report_and_exit(report_fd, errno);
        }
    }
    mark_descriptors_close_on_exec(3, open_max);
    ::execve(argv[0], argv, environ);
    report_and_exit(report_fd, errno);
}

}  // namespace

std::unique_ptr<ProcessWatch> spawn_detached(const std::filesystem::path& program, const std::string& argument_text,
                                             const std::filesystem::path& working_dir) {
    std::vector<std::string> arguments = argument_vector(program, argument_text);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::string working_dir_text = working_dir.string();
    const long open_max_value = ::sysconf(_SC_OPEN_MAX);
    const int open_max = open_max_value > 0 && open_max_value < 65536 ? static_cast<int>(open_max_value) : 65536;

    // Above the standard descriptors, so that dup2 onto 0..2 always makes a fresh,
    // inheritable copy.
    FileDescriptor null_source(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_source.get() < 0) {
        throw ProcessError(system_message(errno));
    }
    FileDescriptor null_fd(::fcntl(null_source.get(), F_DUPFD_CLOEXEC, 3));
    if (null_fd.get() < 0) {
        throw ProcessError(system_message(errno));
    }
    // The children write errno here when they fail; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw ProcessError(system_message(errno));
    }
    FileDescriptor report_read(report[0]);
    FileDescriptor report_write(report[1]);
    int game_id[2];
    int ack[2];
    if (::pipe2(game_id, O_CLOEXEC) != 0) {
        throw ProcessError(system_message(errno));
    }
    FileDescriptor game_id_read(game_id[0]);
    FileDescriptor game_id_write(game_id[1]);
    if (::pipe2(ack, O_CLOEXEC) != 0) {
        throw ProcessError(system_message(errno));
    }
    FileDescriptor ack_read(ack[0]);
    FileDescriptor ack_write(ack[1]);

    const pid_t child = ::fork();
    if (child < 0) {
        throw ProcessError(system_message(errno));
    }
    if (child == 0) {
        run_detached_child(argv.data(), working_dir_text.c_str(),
                           {null_fd.get(), report_write.get(), game_id_write.get(), ack_read.get()}, open_max);
    }
    report_write.reset();
    game_id_write.reset();
    ack_read.reset();
    pid_t game = -1;
    ssize_t got_id = 0;
    do {
        got_id = ::read(game_id_read.get(), &game, sizeof game);
    } while (got_id < 0 && errno == EINTR);
    std::unique_ptr<ProcessWatch> watch;
    if (got_id == static_cast<ssize_t>(sizeof game) && game > 0) {
        watch = watch_process(static_cast<ProcessId>(game));
    }
    const char go = 1;
    [[maybe_unused]] const ssize_t acked = ::write(ack_write.get(), &go, 1);
    ack_write.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        throw ProcessError(system_message(child_error));
    }
    return watch;
}

}  // namespace tolvane::platform
