// The download engine alone in a process of its own, so that its memory and CPU
// time can be measured apart from the server's.
//   engine_probe fetch <url> <dest> [limit_bps] [seconds] [samples_file]
//   engine_probe extract <zip> <folder>
// Prints one line of "key=value" figures.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "backend/downloader/download_manager.h"
#include "backend/downloader/post_download.h"

namespace {

// Main runs one mode per process. In fetch, the manager's status callback stores the final status
// and wakes the waiting loop, which meanwhile records progress and may cancel after a set time;
// extract calls the unpacking step directly. The memory figures come from the kernel's status text
// for this process and depend on when they are read: resident memory before the download is
// submitted, its peak after the end. A key that is not found gives -1.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            // The number parser skips leading blanks and stops at the unit, so "VmRSS:   8192 kB"
            // gives 8192.
            return std::stol(line.substr(std::string(key).size()));
        }
    }
    return -1;
}

// Adds user and system time over all threads of the process, so it can exceed the wall time.
// Microsecond parts may add up to more than a second: 1.6 s and 0.7 s give 1 + 1.3 = 2.3.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int fetch(const std::string& url, const std::string& dest, double limit, double seconds, const std::string& samples) {
    // These three are declared before the manager, so they outlive it; its callback refers to
    // them.
    std::mutex lock;
    std::condition_variable done;
    std::string final_status;
    tolvane::DownloadManager manager(
        [](const std::string&, long long, long long) {},
        [&](const std::string&, const std::string& status, const std::optional<std::string>&) {
            // Any status other than "downloading" counts as final and ends the wait.
            if (status != "downloading") {
                std::lock_guard guard(lock);
                final_status = status;
                done.notify_all();
            }
        });
    // Read after the manager exists but before the download, so the manager's own memory counts as
    // idle.
    const long idle_kib = status_kib("VmRSS:");
    const double cpu_start = cpu_seconds();
    const double start = now();
    tolvane::SubmitOptions options;
    options.speed_limit_bps = limit;
    auto task = manager.submit("bench", url, dest, options);

    std::ofstream sample_out;
    if (!samples.empty()) {
        sample_out.open(samples);
    }
    std::unique_lock guard(lock);
    while (final_status.empty()) {
        // The wait releases the lock so that the callback can store the status. A wake-up without
        // cause only adds a sample, since the loop checks the status again.
        done.wait_for(guard, std::chrono::milliseconds(50));
        const double elapsed = now() - start;
        if (sample_out.is_open()) {
            sample_out << elapsed << ' ' << task->downloaded() << '\n';
        }
        // With seconds at 0 the download runs to its end; otherwise the cancel is repeated on each
        // pass until a final status arrives.
        if (seconds > 0 && elapsed >= seconds && final_status.empty()) {
            manager.cancel("bench");
        }
    }
    const double wall = now() - start;
    const double cpu = cpu_seconds() - cpu_start;
    // The peak covers the whole life of the process, so it is read last.
    std::printf("status=%s bytes=%lld wall=%.3f cpu=%.3f idle_kib=%ld peak_kib=%ld\n", final_status.c_str(),
                task->downloaded(), wall, cpu, idle_kib, status_kib("VmHWM:"));
    // A canceled download is a success only when a time limit was asked for.
    return final_status == "completed" || (seconds > 0 && final_status == "canceled") ? 0 : 1;
}

// The task is built by hand and not submitted to a manager; only the unpacking is timed, without
// process start. An exception goes up to main and becomes exit code 1.
int extract(const std::string& zip, const std::string& folder) {
    tolvane::DownloadTask task("bench", "http://localhost/game.zip", zip, 0);
    std::atomic<bool> stop{false};
    const double start = now();
    tolvane::extract_game_archive(task, folder, stop);
    std::printf("wall=%.3f\n", now() - start);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        // The optional arguments go by position, so a samples file needs the limit and seconds
        // before it; 0 seconds means no cancel.
        if (mode == "fetch" && argc >= 4) {
            return fetch(argv[2], argv[3], argc > 4 ? std::stod(argv[4]) : 0.0, argc > 5 ? std::stod(argv[5]) : 0.0,
                         argc > 6 ? argv[6] : "");
        }
        if (mode == "extract" && argc == 4) {
            return extract(argv[2], argv[3]);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine_probe: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: engine_probe fetch <url> <dest> [limit] [seconds] [samples] | extract <zip> <dir>\n");
    return 2;
}
