// Saves settings in a tight loop until killed. Each state is self-consistent:
// "payload" repeats the decimal "counter", so a torn write is easy to spot.
// Once the first save is whole on disk it says "saved" on its standard output, so
// that a test can kill it mid-save rather than before it ever wrote anything.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "backend/common/files.h"
#include "backend/config/config.h"

namespace {

// Whether the settings file holds this process's save: a failed save leaves an
// earlier saver's file, which must not count.
bool file_holds(const char* file, long long counter) {
    try {
        const tolvane::Json saved = tolvane::parse_settings(tolvane::read_whole_file(file));
        return saved.at("saver") == ::getpid() && saved.at("counter") == counter;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    tolvane::Config config(argv[1]);
    config.set("saver", ::getpid());
    bool reported = false;
    for (long long counter = 0;; ++counter) {
        std::string payload;
        for (int i = 0; i < 2000; ++i) {
            payload += std::to_string(counter);
        }
        config.set("counter", counter);
        config.set("payload", payload);
        config.save();
        if (!reported && file_holds(argv[1], counter)) {
            std::fputs("saved\n", stdout);
            std::fflush(stdout);
            reported = true;
        }
    }
}
