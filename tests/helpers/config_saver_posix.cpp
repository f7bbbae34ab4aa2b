// Saves settings in a tight loop until killed. Each state is self-consistent:
// "payload" repeats the decimal "counter", so a torn write is easy to spot.
#include <string>

#include "backend/config/config.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    tolvane::Config config(argv[1]);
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
