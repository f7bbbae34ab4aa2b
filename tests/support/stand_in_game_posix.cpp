/*
 * Uses a recording shell script as the game, and ends it by the process id found in its record.
 */
#include "support/stand_in_game.h"

#include <signal.h>

#include "support/test_processes.h"

namespace tolvane::testing {

void install_stand_in_game(const std::filesystem::path& exe) {
    write_recording_script(exe);
}

StartedGame end_started_game(const std::filesystem::path& folder) {
    const ScriptRecord record = read_script_record(folder);
    ::kill(record.pid, SIGKILL);
    // Without this the killed game would remain as a zombie.
    reap(record.pid);
    return {record.cwd, record.arguments};
}

}  // namespace tolvane::testing
