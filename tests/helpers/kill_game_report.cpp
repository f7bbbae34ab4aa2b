// Runs the bridge's kill_game and writes its result and log lines to a file:
// kill_game_report <config.json> <report>. The result is the first line.
#include <cstdio>
#include <fstream>
#include <memory>

#include "backend/bridge/bridge.h"
#include "backend/config/config.h"
#include "support/log_capture.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <config.json> <report>\n", argv[0]);
        return 2;
    }
    tolvane::testing::LogCapture log;
    auto config = std::make_shared<tolvane::Config>(argv[1]);
    tolvane::Bridge bridge(config, config->path().parent_path());
    const tolvane::Json result = bridge.kill_game();
    std::ofstream report(argv[2]);
    report << result.dump() << "\n";
    for (const auto& line : log.lines()) {
        report << line << "\n";
    }
    return report ? 0 : 1;
}
