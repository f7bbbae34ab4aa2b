// Killing the process at any moment of a save leaves a whole config.json.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "backend/config/config.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tolvane {
namespace {

// Runs the separate config_saver program on the given file and returns its pid, or -1 if it could
// not be started. The caller has to end and reap it.
pid_t start_saver(const std::filesystem::path& file) {
    const std::string program = std::string(TOLVANE_TEST_BIN_DIR) + "/config_saver";
    std::string path = file.string();
    char* argv[] = {const_cast<char*>(program.c_str()), path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    return pid;
}

TEST(ConfigCrashTest, KilledWhileSavingLeavesOldOrNewSettings) {
    testing::TempDir dir;
    const auto file = dir / "config.json";
    // The fixed seed repeats the same delays on each run; where in a save the kill lands still
    // varies.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay_ms(5, 60);
    long long last_counter = -1;

    for (int round = 0; round < 25; ++round) {
        const pid_t pid = start_saver(file);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(pid, SIGKILL);
        // Waiting for the child makes sure it is gone before the file is read.
        int status = 0;
        ::waitpid(pid, &status, 0);

        // The file may be missing only until a round has found one; last_counter is -1 up to then.
        if (!std::filesystem::exists(file)) {
            ASSERT_EQ(last_counter, -1) << "config.json vanished after round " << round;
            continue;
        }
        const Json saved = parse_settings(testing::read_file(file));
        ASSERT_TRUE(saved.is_object());
        const long long counter = saved.at("counter").get<long long>();
        std::string expected;
        // The payload is the counter written 2000 times, so counter 12 gives 4000 characters. A
        // mix of two saves would not match.
        for (int i = 0; i < 2000; ++i) {
            expected += std::to_string(counter);
        }
        ASSERT_EQ(saved.at("payload"), expected) << "torn settings in round " << round;
        ASSERT_EQ(saved.at("close_behavior"), "ask");
        last_counter = counter;
    }
    EXPECT_GE(last_counter, 0) << "the saver never completed a save";
}

}  // namespace
}  // namespace tolvane
