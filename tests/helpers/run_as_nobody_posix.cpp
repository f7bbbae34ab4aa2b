// Runs a program as the unprivileged user "nobody": run_as_nobody <program> [args...].
// The program sees its own path as its first argument.
#include <grp.h>
#include <unistd.h>

#include <cstdio>

namespace {
constexpr uid_t NOBODY = 65534;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [args...]\n", argv[0]);
        return 2;
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
        std::perror("dropping privileges");
        return 2;
    }
    ::execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
