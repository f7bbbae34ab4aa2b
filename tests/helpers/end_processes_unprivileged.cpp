// Tries to end processes by image name as the unprivileged user "nobody" and
// writes the outcome to a file: end_processes_unprivileged <image name> <report>.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/platform.h"

namespace {
constexpr uid_t NOBODY = 65534;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <image name> <report>\n", argv[0]);
        return 2;
    }
    std::ofstream report(argv[2]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
        std::perror("dropping privileges");
        return 2;
    }
    const auto result = tolvane::platform::end_processes_named(argv[1]);
    report << "ended=" << (result.ended ? 1 : 0) << "\ndetail=" << result.detail << "\n";
    return report ? 0 : 1;
}
