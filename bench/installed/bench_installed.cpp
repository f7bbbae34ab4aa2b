// The details of 2,000 installed mods, timed as the installed view asks for them
// when it opens: the first call after a start (listing and measuring the folder)
// and the calls after it. The view has 200 ms to open; the back end's share is
// the larger part of it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "backend/bridge/bridge.h"
#include "backend/config/config.h"
#include "backend/installed/resource_records.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
// Builds a game folder of made-up mods, a record store and a configuration pointing at that
// folder, then asks a fresh bridge for the details twice in each run. The first call of the first
// run is reported on its own, and the second calls of all runs give a median. Only that median
// decides the exit code.
constexpr int ENTRIES = 2000;
constexpr int RUNS = 15;
constexpr double TARGET_MS = 100.0;

double time_ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    tolvane::testing::TempDir temp;
    const fs::path game = temp / "game";
    const fs::path mods = game / "mods" / "units";
    tolvane::ResourceStore store(temp / tolvane::RESOURCES_FILE);
    for (int i = 0; i < ENTRIES; ++i) {
        // The non-ASCII name makes the paths go through the UTF-8 conversion.
        const std::string name = "模组 " + std::to_string(i);
        // One mod in ten is a folder of five files, the rest are single files: 200 folders and
        // 1,800 files.
        if (i % 10 == 0) {
            for (int file = 0; file < 5; ++file) {
                tolvane::testing::write_file(
                    mods / tolvane::platform::path_from_utf8(name) / ("part" + std::to_string(file) + ".ini"),
                    std::string(512, 'x'));
            }
        } else {
            tolvane::testing::write_file(mods / tolvane::platform::path_from_utf8(name + ".rwmod"),
                                         std::string(2048, 'm'));
        }
        // Three mods in four get a record, 1,500 in all. The two rules overlap both ways: mod 10
        // is a folder with a record, mod 20 a folder without one.
        if (i % 4 != 0) {
            tolvane::ResourceRecord record;
            record.title = name;
            record.downurl = "http://127.0.0.1:1/" + std::to_string(i) + ".rwmod";
            record.bbsurl = "http://127.0.0.1:1/thread-" + std::to_string(i) + ".html";
            record.img = "http://127.0.0.1:1/" + std::to_string(i) + ".png";
            record.installed_at = "2026-12-18T10:00:00Z";
            store.put("mod", name, record);
        }
    }
    auto config = std::make_shared<tolvane::Config>(temp / "config.json");
    config->set("game_install_path", tolvane::platform::path_to_utf8(game));

    std::vector<double> warm;
    double first = 0;
    for (int run = 0; run < RUNS; ++run) {
        // A new bridge per run keeps nothing in the object from the run before.
        tolvane::Bridge bridge(config, temp.path());
        const double cold = time_ms([&] { bridge.list_installed_details("mod"); });
        if (run == 0) {
            first = cold;
        }
        warm.push_back(time_ms([&] { bridge.list_installed_details("mod"); }));
    }
    // Sorting puts the median of the 15 values at index 7, with seven on each side, so a single
    // slow call cannot fail the benchmark.
    std::sort(warm.begin(), warm.end());
    std::printf("installed details, %d mods: first call %.1f ms, later calls median %.1f ms (target %.0f ms)\n",
                ENTRIES, first, warm[warm.size() / 2], TARGET_MS);
    return warm[warm.size() / 2] <= TARGET_MS ? 0 : 1;
}
