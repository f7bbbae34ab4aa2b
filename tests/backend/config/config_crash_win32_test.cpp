// Ending the process at any moment of a save (TerminateProcess, as the Task
// Manager does) leaves a whole config.json.
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "backend/config/config.h"
#include "platform/platform.h"
#include "support/child_process_win32.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Each round starts a new saver on the same file, so a round begins with whatever the kill before
// it left behind.
TEST(ConfigCrashTest, TerminatedWhileSavingLeavesOldOrNewSettings) {
    testing::TempDir dir;
    const auto folder = dir / platform::path_from_utf8("玩家 设置");
    std::filesystem::create_directories(folder);
    const auto file = folder / "config.json";
    const auto saver = platform::path_from_utf8(TOLVANE_TEST_BIN_DIR) / "config_saver.exe";
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay_ms(30, 200);
    // The fixed seed repeats the same delays in each run, so a failing round can be tried again.
    long long last_counter = -1;

    for (int round = 0; round < 15; ++round) {
        testing::WindowsChild child(saver, L"\"" + file.native() + L"\"");
        if (round == 0) {
            // A program starts slowly under load: the kills count from its first whole save.
            ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(file); }, std::chrono::seconds(30)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        child.terminate();

        // The file may be missing only as long as no whole save has been read, which a
        // last_counter of -1 shows.
        if (!std::filesystem::exists(file)) {
            ASSERT_EQ(last_counter, -1) << "config.json vanished after round " << round;
            continue;
        }
        const Json saved = parse_settings(testing::read_file(file));
        ASSERT_TRUE(saved.is_object());
        const long long counter = saved.at("counter").get<long long>();
        // The payload must be the counter's digits 2000 times over: counter 12 gives 4000
        // characters. A text cut short or mixed from two saves cannot match.
        std::string expected;
        for (int i = 0; i < 2000; ++i) {
            expected += std::to_string(counter);
        }
        ASSERT_EQ(saved.at("payload"), expected) << "torn settings in round " << round;
        ASSERT_EQ(saved.at("close_behavior"), "ask");
        last_counter = counter;
    }
    // Rounds without a file are passed over, so the loop alone could succeed without checking one
    // save.
    EXPECT_GE(last_counter, 0) << "the saver never completed a save";
}

}  // namespace
}  // namespace tolvane
