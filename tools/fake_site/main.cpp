// Serves the test resource site and a game archive on loopback until interrupted.
//   tolvane-fake-site [--port N] [--host ADDRESS]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <pthread.h>

#include "support/fake_site.h"

namespace {

constexpr int DEFAULT_PORT = 8765;

struct Options {
    std::string host = "127.0.0.1";
    int port = DEFAULT_PORT;
};

// Accepts only a whole decimal number from 1 to 65535: "80x" stops at the x, "" reads no digits,
// and an overflowing value comes back as LONG_MAX, so all three are refused. `port` is written
// only on success.
bool parse_port(const char* text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

// Returns the exit status for main to pass on: 2 for bad arguments, against 1 when the site fails
// to start.
int usage() {
    std::fprintf(stderr, "用法：tolvane-fake-site [--port N] [--host 地址]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option given last, without its value, fails the bounds check and ends in usage().
        if (argument == "--port" && i + 1 < argc) {
            if (!parse_port(argv[++i], options.port)) return usage();
        } else if (argument == "--host" && i + 1 < argc) {
            options.host = argv[++i];
        } else {
            return usage();
        }
    }

    // Block the stop signals before any thread starts, so only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads created later inherit this mask. Unblocked, either signal would by default end the
    // process before site.stop() runs.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tolvane::testing::FakeSite site;
    try {
        site.start(options.host, options.port);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const std::string root = site.root();
    std::printf("本地测试站点已启动：%s\n", root.c_str());
    std::printf("在 config.json 中加入下面两行，启动器便会使用它：\n");
    std::printf("  \"resource_site_url\": \"%s\",\n", root.c_str());
    std::printf("  \"game_download_primary\": \"%s/files/RustedWarfare.zip\"\n", root.c_str());
    std::printf("按 Ctrl+C 停止。\n");
    // Piped output is fully buffered, so without the flush a reader would see nothing while
    // sigwait blocks.
    std::fflush(stdout);

    int received = 0;
    // A signal that arrived during startup stayed pending and is taken here at once.
    sigwait(&stop_signals, &received);
    site.stop();
    return 0;
}
