// Measures the window shell against the web engine itself:
//   shell_bench roundtrip [CALLS]
//       sequential page -> C++ -> page calls: p50, p99 and p99.9, and where the time goes
//   shell_bench startup INSTALL_DIR FLOOR_PROGRAM [WARM_RUNS] [IDLE_RUNS]
//       start to first paint and idle memory of the packaged launcher, each as a ratio
//       to the floor program (the same engine showing a near-empty page), the two
//       measured alternately in this run
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "shell/page_scripts.h"
#include "shell/shell.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int DEFAULT_CALLS = 10000;
constexpr int WARM_UP_CALLS = 200;
constexpr double TARGET_P50_MS = 0.3;
constexpr double TARGET_P99_MS = 1.0;
// What the page's own content costs over the floor's near-empty page is accepted;
// these keep it from growing.
constexpr double TARGET_PAINT_RATIO = 1.40;
constexpr double TARGET_MEMORY_RATIO = 1.13;
constexpr auto IDLE_SETTLE = 5s;

// Warm-up, then two measured series: the first with nothing but time stamps at the
// GUI thread's receipt and around the worker's call, the second also timing the hop
// back onto the GUI thread (one more post per call, so its total is not the headline).
constexpr const char* ROUND_TRIP_PAGE = R"HTML(<!doctype html><html><body><p id="state">running</p><script>
window.addEventListener('kel:api-ready', async () => {
  const api = window.kel.api;
  for (let i = 0; i < __WARM_UP__; i++) await api.get_close_behavior();
  await api.begin_window_drag();
  for (let i = 0; i < __CALLS__; i++) await api.get_close_behavior();
  await api.kill_game();
  for (let i = 0; i < __CALLS__; i++) await api.get_close_behavior();
  await api.open_url('done');
});
</script></body></html>)HTML";

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * (values.size() - 1) + 0.5));
    return values[index];
}

double ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

void print_spread(const char* what, const std::vector<double>& values_ms) {
    std::printf("  %-44s p50 %7.3f  p99 %7.3f  p99.9 %7.3f ms\n", what, percentile(values_ms, 0.5),
                percentile(values_ms, 0.99), percentile(values_ms, 0.999));
}

// A headline figure on a line of its own, for run.sh to take the median of its runs.
void print_result(const char* key, double value) {
    std::printf("RESULT %s %.4f\n", key, value);
}

void print_target(const char* what, double value, double target, const char* unit) {
    std::printf("  %-44s %7.3f %-2s target %6.3f %-2s %s\n", what, value, unit, target, unit,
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

// --- bridge round trip -------------------------------------------------------

// Time stamps of every page call, in call order (the page makes them one at a time).
struct CallStamps {
    std::mutex mutex;                         // guards everything below; written by the GUI thread and the workers
    std::vector<Clock::time_point> received;  // the GUI thread has the page's message
    std::vector<Clock::time_point> started;   // a worker starts the method
    std::vector<Clock::time_point> finished;  // the method returned
    std::vector<Clock::time_point> back;      // the GUI thread runs what the worker posted next
    std::vector<std::string> methods;

    void stamp(std::vector<Clock::time_point>& series) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        series.push_back(now);
    }
};

CallStamps* stamps_for_hook = nullptr;

gboolean on_call_received(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    stamps_for_hook->stamp(stamps_for_hook->received);
    return TRUE;
}

struct Series {
    std::vector<double> total, hand_off, worker, hop_back, engine;
};

// Calls `first`..`last` (indices into the stamps) of one measured series.
Series series_between(const CallStamps& stamps, size_t first, size_t last, bool with_hop_back) {
    Series series;
    for (size_t i = first; i < last; ++i) {
        const double total = ms(stamps.received[i + 1] - stamps.received[i]);
        series.total.push_back(total);
        series.hand_off.push_back(ms(stamps.started[i] - stamps.received[i]));
        series.worker.push_back(ms(stamps.finished[i] - stamps.started[i]));
        if (with_hop_back) {
            series.hop_back.push_back(ms(stamps.back[i] - stamps.finished[i]));
            series.engine.push_back(total - ms(stamps.back[i] - stamps.received[i]));
        }
    }
    return series;
}

size_t index_of(const std::vector<std::string>& methods, const std::string& method) {
    return static_cast<size_t>(std::find(methods.begin(), methods.end(), method) - methods.begin());
}

int round_trip(int calls) {
    tolvane::shell::prepare_process();  // the engine as the launcher runs it
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "no display\n";
        return 1;
    }
    char folder_template[] = "/tmp/tolvane-bench-XXXXXX";
    const std::filesystem::path folder = mkdtemp(folder_template);
    std::ofstream(folder / "index.html") << replaced(replaced(ROUND_TRIP_PAGE, "__CALLS__", std::to_string(calls)),
                                                     "__WARM_UP__", std::to_string(WARM_UP_CALLS));
    auto config = std::make_shared<tolvane::Config>(folder / "config.json");
    auto bridge = std::make_shared<tolvane::Bridge>(config, folder);

    CallStamps stamps;
    std::atomic<bool> timing_hop_back{false};
    std::atomic<bool> done{false};
    auto window = std::make_shared<tolvane::shell::MainWindow>(
        tolvane::published_function_list(), [&](const std::string& method, const tolvane::Json& args) {
            if (method == "kill_game") {
                timing_hop_back = true;  // the marker between the two series: not run
                stamps.stamp(stamps.started);
                stamps.stamp(stamps.finished);
                stamps.stamp(stamps.back);
                std::lock_guard lock(stamps.mutex);
                stamps.methods.push_back(method);
                return tolvane::Json(nullptr);
            }
            stamps.stamp(stamps.started);
            tolvane::Json result = tolvane::call_page_method(*bridge, method, args);
            stamps.stamp(stamps.finished);
            {
                std::lock_guard lock(stamps.mutex);
                stamps.methods.push_back(method);
            }
            if (timing_hop_back) {
                // Posted just before the reply, by the same route: it runs when the reply would.
                tolvane::shell::GuiDispatcher::post([&] { stamps.stamp(stamps.back); });
            } else {
                stamps.stamp(stamps.back);  // placeholder keeping the series aligned
            }
            if (method == "open_url") {
                done = true;
            }
            return result;
        });
    tolvane::attach_window(*bridge, window);
    window->open({tolvane::shell::page_address(), folder, {}}, tolvane::shell::Rendering::standard);

    // An emission hook runs before the shell's own handler: the moment the message is on the GUI thread.
    stamps_for_hook = &stamps;
    const std::string signal_name = "script-message-with-reply-received";
    const guint signal_id = g_signal_lookup(signal_name.c_str(), WEBKIT_TYPE_USER_CONTENT_MANAGER);
    const GQuark detail = g_quark_from_string(tolvane::shell::scripts::CALL_CHANNEL);
    const gulong hook = g_signal_add_emission_hook(signal_id, detail, on_call_received, nullptr, nullptr);

    const bool finished = pump_until([&] { return done.load(); }, 300s);
    // The last reply's stamp comes from a posted call: let it run.
    pump_until(
        [&] {
            std::lock_guard lock(stamps.mutex);
            return stamps.back.size() == stamps.started.size();
        },
        5s);
    g_signal_remove_emission_hook(signal_id, hook);
    std::filesystem::remove_all(folder);
    if (!finished) {
        std::cerr << "round trips did not finish\n";
        return 1;
    }
    std::lock_guard lock(stamps.mutex);
    if (stamps.received.size() != stamps.methods.size() || stamps.back.size() != stamps.methods.size()) {
        std::cerr << "calls and stamps do not line up\n";
        return 1;
    }
    const size_t first = index_of(stamps.methods, "begin_window_drag") + 1;
    const size_t middle = index_of(stamps.methods, "kill_game");
    const Series plain = series_between(stamps, first, middle - 1, false);
    const Series timed = series_between(stamps, middle + 1, stamps.methods.size() - 2, true);

    std::printf("bridge round trip: %zu sequential calls (get_close_behavior), GUI-thread receipt to receipt\n",
                plain.total.size());
    print_spread("round trip", plain.total);
    print_target("p50", percentile(plain.total, 0.5), TARGET_P50_MS, "ms");
    print_target("p99", percentile(plain.total, 0.99), TARGET_P99_MS, "ms");
    print_result("round_trip_p50_ms", percentile(plain.total, 0.5));
    print_result("round_trip_p99_ms", percentile(plain.total, 0.99));
    std::printf("where the time goes (a second series of %zu, which also times the hop back):\n", timed.total.size());
    print_spread("round trip of this series", timed.total);
    print_spread("page -> worker: GUI thread to a worker", timed.hand_off);
    print_spread("worker: the method", timed.worker);
    print_spread("worker -> page: back onto the GUI thread", timed.hop_back);
    print_spread("engine: reply to page, page's next call back", timed.engine);
    return 0;
}

// --- start-up and memory against the floor -------------------------------------

struct Launch {
    pid_t pid = -1;
    int stderr_fd = -1;
};

Launch start_program(const std::filesystem::path& program) {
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
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    Launch launch;
    const int error = posix_spawn(&launch.pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_fds[1]);
    if (error != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
    }
    launch.stderr_fd = pipe_fds[0];
    return launch;
}

// Reads stderr lines until one contains `marker`; returns every line read, that one last.
std::vector<std::string> read_until(int fd, const std::string& marker) {
    std::vector<std::string> lines;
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
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (lines.back().find(marker) != std::string::npos) {
                return lines;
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

// The program and every process below it (WebKit's web and network processes).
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

double seconds_in(const std::string& line, const std::regex& pattern) {
    std::smatch match;
    return std::regex_search(line, match, pattern) ? std::stod(match[1]) : -1;
}

struct Subject {
    const char* name;
    std::filesystem::path program;
    std::vector<double> paints;       // process start to first frame on screen, as seen from here
    std::vector<double> load_starts;  // the program's own clock, where it logs it
    std::vector<double> idle_pss_mb;
};

// Starts the program, waits for its first frame on screen; when `idle` is set, also
// lets it settle and adds up the PSS of all its processes. Then ends it.
void measure(Subject& subject, bool idle) {
    static const std::regex load_start("loading page .*\\(([0-9.]+) s after start\\)");
    const auto started = Clock::now();
    const Launch launch = start_program(subject.program);
    const auto lines = read_until(launch.stderr_fd, "shell: first paint");
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (lines.empty()) {
        end_group(launch);
        close(launch.stderr_fd);
        throw std::runtime_error(std::string(subject.name) + " ended before its first paint");
    }
    subject.paints.push_back(elapsed);
    for (const auto& line : lines) {
        if (const double at = seconds_in(line, load_start); at >= 0) {
            subject.load_starts.push_back(at);
        }
    }
    if (idle) {
        // Keep draining its log so that it never blocks on a full pipe.
        std::thread drain([fd = launch.stderr_fd] {
            char buffer[4096];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
        });
        std::this_thread::sleep_for(IDLE_SETTLE);
        long total_kb = 0;
        for (pid_t pid : process_tree(launch.pid)) {
            total_kb += pss_kb(pid);
        }
        subject.idle_pss_mb.push_back(total_kb / 1024.0);
        end_group(launch);
        drain.join();
    } else {
        end_group(launch);
    }
    close(launch.stderr_fd);
}

void print_ratio(const char* what, double launcher, double floor, const char* unit, double target) {
    const double ratio = launcher / floor;
    std::printf("  %-34s launcher %8.3f %-2s floor %8.3f %-2s ratio %.3f (target %.2f) %s\n", what, launcher, unit,
                floor, unit, ratio, target, ratio <= target ? "ok" : "OVER");
}

std::string runs_text(const std::vector<double>& values) {
    std::string text;
    char buffer[32];
    for (const double value : values) {
        std::snprintf(buffer, sizeof buffer, "%s%.3f", text.empty() ? "" : " ", value);
        text += buffer;
    }
    return text;
}

int startup(const std::filesystem::path& install_dir, const std::filesystem::path& floor_program, int warm_runs,
            int idle_runs) {
    Subject launcher{"the launcher", install_dir / "tolvane-launcher", {}, {}, {}};
    Subject floor{"the floor", floor_program, {}, {}, {}};
    // Alternating, so that both see the same machine: caches, load, thermal state.
    for (int run = 0; run <= warm_runs; ++run) {
        measure(floor, false);
        measure(launcher, false);
    }
    for (int run = 0; run < idle_runs; ++run) {
        measure(floor, true);
        measure(launcher, true);
    }
    // The first run of each is reported apart; the rest are the warm runs.
    const std::vector<double> launcher_warm(launcher.paints.begin() + 1, launcher.paints.begin() + 1 + warm_runs);
    const std::vector<double> floor_warm(floor.paints.begin() + 1, floor.paints.begin() + 1 + warm_runs);
    std::printf("start to first paint (process start -> first frame after load on screen), alternating runs\n");
    print_ratio("first run", launcher.paints.front(), floor.paints.front(), "s", TARGET_PAINT_RATIO);
    print_ratio("warm median", percentile(launcher_warm, 0.5), percentile(floor_warm, 0.5), "s", TARGET_PAINT_RATIO);
    print_result("first_paint_ratio", percentile(launcher_warm, 0.5) / percentile(floor_warm, 0.5));
    std::printf("  launcher warm runs (s): %s\n  floor warm runs (s):    %s\n", runs_text(launcher_warm).c_str(),
                runs_text(floor_warm).c_str());
    if (!launcher.load_starts.empty()) {
        std::printf("  launcher starts loading its page at a median %.3f s after start\n",
                    percentile(launcher.load_starts, 0.5));
    }
    std::printf("idle memory (PSS of all processes, %lld s after the first paint), %d runs each\n",
                static_cast<long long>(IDLE_SETTLE.count()), idle_runs);
    print_ratio("median", percentile(launcher.idle_pss_mb, 0.5), percentile(floor.idle_pss_mb, 0.5), "MB",
                TARGET_MEMORY_RATIO);
    print_result("idle_pss_ratio", percentile(launcher.idle_pss_mb, 0.5) / percentile(floor.idle_pss_mb, 0.5));
    std::printf("  launcher runs (MB): %s\n  floor runs (MB):    %s\n", runs_text(launcher.idle_pss_mb).c_str(),
                runs_text(floor.idle_pss_mb).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "roundtrip") {
            return round_trip(argc > 2 ? std::stoi(argv[2]) : DEFAULT_CALLS);
        }
        if (mode == "startup" && argc > 3) {
            return startup(argv[2], argv[3], argc > 4 ? std::stoi(argv[4]) : 7, argc > 5 ? std::stoi(argv[5]) : 3);
        }
    } catch (const std::exception& error) {
        std::cerr << "shell_bench: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: shell_bench roundtrip [CALLS] | shell_bench startup INSTALL_DIR FLOOR_PROGRAM "
                 "[WARM_RUNS] [IDLE_RUNS]\n";
    return 2;
}
