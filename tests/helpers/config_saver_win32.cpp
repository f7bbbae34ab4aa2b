// Saves settings in a tight loop until ended. Each state is self-consistent:
// "payload" repeats the decimal "counter", so a torn write is easy to spot.
// config_saver <config.json>; the path arrives in UTF-16, so any folder name works.
#include <string>

#include "backend/config/config.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    tolvane::Config config{std::filesystem::path(argv[1])};
    for (long long counter = 0;; ++counter) {
        std::string payload;
        for (int i = 0; i < 2000; ++i) {
            payload += std::to_string(counter);
        }
        config.set("counter", counter);
        config.set("payload", payload);
        config.save();
    }
}
