// Starts the game the way the launcher does and then waits to be killed, so a test
// can end this process's group and see the game live on:
// launch_game_helper <install folder> <exe name> <argument text> <file to hold open>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "backend/launcher/game_launcher.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <install folder> <exe name> <argument text> <file>\n", argv[0]);
        return 2;
    }
    // Held open without close-on-exec: the game must not get it.
    if (::open(argv[4], O_RDONLY) < 0) {
        std::perror(argv[4]);
        return 2;
    }
    try {
        tolvane::GameLauncher(argv[1], argv[2]).launch(argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    ::sleep(60);
    return 0;
}
