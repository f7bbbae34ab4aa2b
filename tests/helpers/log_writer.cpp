// Starts logging in a folder the way the launcher does, twice, then logs from
// several threads and channels.
#include <string>
#include <thread>
#include <vector>

#include "backend/logger/logger.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    auto first = tolvane::logger::init_logging_in(argv[1]);
    auto second = tolvane::logger::init_logging_in(argv[1]);
    if (first != second) {
        return 3;
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            auto channel = tolvane::logger::channel("backend.worker" + std::to_string(t));
            for (int i = 0; i < 200; ++i) {
                channel->debug("调试 {} {}", t, std::string(100, 'x'));
                channel->warn("警告 {}", i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    tolvane::logger::channel("backend.bridge")->error("错误");
    tolvane::logger::channel("backend.bridge")->critical("严重");
    return 0;
}
