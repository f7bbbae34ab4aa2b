// Measures the window shell against its targets:
//   shell_bench roundtrip            1,000 sequential page -> C++ -> page calls
//   shell_bench launcher DIR [RUNS]  start to first paint of DIR/tolvane-launcher, then idle PSS
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/bridge/bridge.h"
#include "backend/bridge/page_api.h"
#include "backend/config/config.h"
#include "shell/gtk_main_window.h"
#include "shell/page_files.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ROUND_TRIPS = 1000;
constexpr double TARGET_MEDIAN_MS = 0.5;
constexpr double TARGET_P99_MS = 2.0;
constexpr double TARGET_FIRST_PAINT_S = 0.35;
constexpr double TARGET_IDLE_PSS_MB = 250;
constexpr auto IDLE_SETTLE = 5s;

constexpr const char* ROUND_TRIP_PAGE = R"HTML(<!doctype html><html><body><p id="state">running</p><script>
window.addEventListener('kel:api-ready', async () => {
  for (let i = 0; i < 50; i++) await window.kel.api.get_close_behavior();
  await window.kel.api.begin_window_drag();
  for (let i = 0; i <= 1000; i++) await window.kel.api.get_close_behavior();
  await window.kel.api.open_url('done');
});
</script></body></html>)HTML";

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * (values.size() - 1) + 0.5));
    return values[index];
}

void report(const char* what, double value, double target, const char* unit) {
    std::printf("%-34s %9.3f %-3s target %7.3f %-3s ratio %.2f %s\n", what, value, unit, target, unit, value / target,
                value <= target ? "ok" : "OVER");
}

// Runs the main loop the way the launcher does, blocking in poll between events
// (a sleeping poll loop would add its own latency to every hop onto the GUI thread).
bool pump_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && Clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
}

int round_trip() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "no display\n";
        return 1;
    }
    char folder_template[] = "/tmp/tolvane-bench-XXXXXX";
    const std::filesystem::path folder = mkdtemp(folder_template);
    std::ofstream(folder / "index.html") << ROUND_TRIP_PAGE;
    auto config = std::make_shared<tolvane::Config>(folder / "config.json");
    auto bridge = std::make_shared<tolvane::Bridge>(config, folder);

    std::mutex mutex;  // guards the two below; written by worker threads
    std::vector<Clock::time_point> arrivals;
    bool measuring = false;
    std::atomic<bool> finished{false};
    auto window = std::make_shared<tolvane::shell::MainWindow>(
        tolvane::published_function_list(), [&](const std::string& method, const tolvane::Json& args) {
            {
                std::lock_guard lock(mutex);
                if (method == "begin_window_drag") {
                    measuring = true;
                } else if (measuring && method == "get_close_behavior") {
                    arrivals.push_back(Clock::now());
                }
            }
            if (method == "open_url") {
                finished = true;
            }
            return tolvane::call_page_method(*bridge, method, args);
        });
    tolvane::attach_window(*bridge, window);
    window->open({tolvane::shell::page_address(), folder}, tolvane::shell::Rendering::standard);
    const bool done = pump_until([&] { return finished.load(); }, 120s);
    std::filesystem::remove_all(folder);
    if (!done) {
        std::cerr << "round trips did not finish\n";
        return 1;
    }
    // Arrival to arrival of sequential calls: the whole way page -> C++ -> page -> C++.
    std::vector<double> intervals_ms;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        intervals_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    std::printf("bridge round trip, %zu sequential calls (get_close_behavior)\n", intervals_ms.size());
    report("  median", percentile(intervals_ms, 0.5), TARGET_MEDIAN_MS, "ms");
    report("  p99", percentile(intervals_ms, 0.99), TARGET_P99_MS, "ms");
    return 0;
}

// --- the launcher -------------------------------------------------------------

struct Launch {
    pid_t pid = -1;
    int stderr_fd = -1;
};

Launch start_launcher(const std::filesystem::path& program, const std::vector<std::string>& extra_env) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group: ended as one with its web processes
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry; ++entry) {
        env_text.emplace_back(*entry);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (auto& entry : env_text) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    Launch launch;
    const int error = posix_spawn(&launch.pid, path.c_str(), &actions, &attributes, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_fds[1]);
    if (error != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error(std::string("cannot start the launcher: ") + std::strerror(error));
    }
    launch.stderr_fd = pipe_fds[0];
    return launch;
}

// Reads the launcher's log lines until one contains `marker`; returns that line.
std::string read_until(int fd, const std::string& marker) {
    std::string pending;
    char buffer[4096];
    while (true) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return {};
        }
        pending.append(buffer, static_cast<size_t>(got));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find(marker) != std::string::npos) {
                return line;
            }
        }
    }
}

void end_group(const Launch& launch) {
    kill(-launch.pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(launch.pid, nullptr, WNOHANG) == launch.pid) {
            break;
        }
        std::this_thread::sleep_for(50ms);
        if (i == 49) {
            kill(-launch.pid, SIGKILL);
            waitpid(launch.pid, nullptr, 0);
        }
    }
    // Web processes leave with their parent; give the stragglers of the group a moment.
    std::this_thread::sleep_for(300ms);
    kill(-launch.pid, SIGKILL);
}

void stop_launcher(const Launch& launch) {
    end_group(launch);
    close(launch.stderr_fd);
}

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) {
        return -1;
    }
    std::istringstream rest(text.substr(close_paren + 2));
    char state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

std::string name_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

long pss_kb(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Pss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return 0;
}

// The launcher and every process below it (WebKit's web and network processes).
std::vector<pid_t> process_tree(pid_t root) {
    std::set<pid_t> tree = {root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
                continue;
            }
            const pid_t pid = std::stoi(name);
            if (!tree.count(pid) && tree.count(parent_of(pid))) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    return {tree.begin(), tree.end()};
}

double measure_first_paint(const std::filesystem::path& program, double& own_figure, Launch* keep,
                           const std::vector<std::string>& extra_env) {
    const auto started = Clock::now();
    Launch launch = start_launcher(program, extra_env);
    const std::string line = read_until(launch.stderr_fd, "shell: first paint");
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::smatch match;
    static const std::regex seconds("first paint ([0-9.]+) s");
    own_figure = std::regex_search(line, match, seconds) ? std::stod(match[1]) : -1;
    if (line.empty()) {
        stop_launcher(launch);
        throw std::runtime_error("the launcher ended before its first paint");
    }
    if (keep) {
        *keep = launch;
    } else {
        stop_launcher(launch);
    }
    return elapsed;
}

void measure_idle_memory(const std::filesystem::path& program, const std::vector<std::string>& extra_env,
                         const char* label) {
    double own = 0;
    Launch launch;
    measure_first_paint(program, own, &launch, extra_env);
    // Keep draining the log so the launcher never blocks on a full pipe.
    std::thread drain([fd = launch.stderr_fd] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    std::this_thread::sleep_for(IDLE_SETTLE);
    long total_kb = 0;
    std::printf("idle memory %s\n", label);
    for (pid_t pid : process_tree(launch.pid)) {
        const long kb = pss_kb(pid);
        total_kb += kb;
        std::printf("  %-28s pid %-7d PSS %8.1f MB\n", name_of(pid).c_str(), pid, kb / 1024.0);
    }
    report("  idle PSS, all processes", total_kb / 1024.0, TARGET_IDLE_PSS_MB, "MB");
    end_group(launch);
    drain.join();
    close(launch.stderr_fd);
}

int launcher(const std::filesystem::path& install_dir, int runs) {
    const auto program = install_dir / "tolvane-launcher";
    std::vector<double> warm;
    double own = 0;
    const double cold = measure_first_paint(program, own, nullptr, {});
    std::printf("start to first paint (process start -> first frame after load on screen)\n");
    std::printf("  first run                          %9.3f s   (launcher's own clock %.3f s)\n", cold, own);
    std::vector<double> own_warm;
    for (int i = 0; i < runs; ++i) {
        warm.push_back(measure_first_paint(program, own, nullptr, {}));
        own_warm.push_back(own);
    }
    report("  warm median", percentile(warm, 0.5), TARGET_FIRST_PAINT_S, "s");
    std::printf("  warm runs: %d, fastest %.3f s, slowest %.3f s, launcher's own clock median %.3f s\n", runs,
                *std::min_element(warm.begin(), warm.end()), *std::max_element(warm.begin(), warm.end()),
                percentile(own_warm, 0.5));
    measure_idle_memory(program, {}, "(WebKit defaults)");
    measure_idle_memory(program, {"WEBKIT_DISABLE_DMABUF_RENDERER=1"}, "(WEBKIT_DISABLE_DMABUF_RENDERER=1)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "roundtrip") {
            return round_trip();
        }
        if (mode == "launcher" && argc > 2) {
            return launcher(argv[2], argc > 3 ? std::stoi(argv[3]) : 5);
        }
    } catch (const std::exception& error) {
        std::cerr << "shell_bench: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: shell_bench roundtrip | shell_bench launcher INSTALL_DIR [WARM_RUNS]\n";
    return 2;
}
