// Starts the game the way the launcher does and then waits to be ended, so that a
// test can end this process's job and see the game live on:
// launch_game_helper <install folder> <exe name> <argument text>
#include <windows.h>

#include <cstdio>
#include <exception>

#include "backend/launcher/game_launcher.h"
#include "platform/platform.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: launch_game_helper <install folder> <exe name> <argument text>\n");
        return 2;
    }
    using tolvane::platform::path_to_utf8;
    try {
        tolvane::GameLauncher(std::filesystem::path(argv[1]), path_to_utf8(argv[2])).launch(path_to_utf8(argv[3]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    ::Sleep(60 * 1000);
    return 0;
}
