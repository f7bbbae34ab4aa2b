// Starts logging in a folder the way the launcher does, twice, then logs from
// several threads and channels.
#include <string>
#include <thread>
#include <vector>

#include "backend/logger/logger.h"
#include "platform/platform.h"
#include "support/helper_process.h"

int main(int argc, char** argv) {
    const auto arguments = tolvane::testing::helper_arguments(argc, argv);
    if (arguments.size() != 1) {
        return 2;
    }
    const auto folder = tolvane::platform::path_from_utf8(arguments[0]);
    // Both calls must return the same object; otherwise the program ends with status 3 before it
    // logs a line.
    auto first = tolvane::logger::init_logging_in(folder);
    auto second = tolvane::logger::init_logging_in(folder);
    if (first != second) {
        return 3;
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The number is captured by value, since the loop changes it while the threads run. Each
        // thread logs 200 times two lines, 1600 in all, under its own channel name.
        threads.emplace_back([t] {
            auto channel = tolvane::logger::channel("backend.worker" + std::to_string(t));
            for (int i = 0; i < 200; ++i) {
                channel->debug("调试 {} {}", t, std::string(100, 'x'));
                channel->warn("警告 {}", i);
            }
        });
    }
    // Joining first puts the two lines below after those of the workers.
    for (auto& thread : threads) {
        thread.join();
    }
    tolvane::logger::channel("backend.bridge")->error("错误");
    tolvane::logger::channel("backend.bridge")->critical("严重");
    return 0;
}
