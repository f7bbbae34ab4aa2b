/*
 * Uses a copy of recording_game.exe as the game, and ends it by the process id found in its
 * record.
 */
#include "support/stand_in_game.h"

#include "platform/platform.h"
#include "support/child_process_win32.h"

namespace tolvane::testing {

void install_stand_in_game(const std::filesystem::path& exe) {
    std::filesystem::create_directories(exe.parent_path());
    // Without an overwrite option, copy_file fails when something is already at exe.
    std::filesystem::copy_file(platform::path_from_utf8(TOLVANE_TEST_BIN_DIR) / "recording_game.exe", exe);
}

StartedGame end_started_game(const std::filesystem::path& folder) {
    const GameRecord record = read_game_record(folder);
    terminate_process(record.pid);
    return {record.cwd, record.arguments};
}

}  // namespace tolvane::testing
