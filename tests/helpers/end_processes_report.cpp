// Ends processes by image name and writes the outcome to a file:
// end_processes_report <image name> <report>.
#include <cstdio>
#include <fstream>

#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <image name> <report>\n", argv[0]);
        return 2;
    }
    const auto result = tolvane::platform::end_processes_named(argv[1]);
    std::ofstream report(argv[2]);
    report << "ended=" << (result.ended ? 1 : 0) << "\ndetail=" << result.detail << "\n";
    return report ? 0 : 1;
}
