// Killing the process at any moment of a save leaves a whole config.json.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "backend/config/config.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tolvane {
namespace {

// However slow the build (sanitizers, a loaded machine), a first save takes far less.
constexpr auto FIRST_SAVE_LIMIT = std::chrono::seconds(60);

// A saver process and the read end of its standard output.
struct Saver {
    pid_t pid = -1;
    int output = -1;
};

Saver start_saver(const std::filesystem::path& file) {
    const std::string program = std::string(TOLVANE_TEST_BIN_DIR) + "/config_saver";
    std::string path = file.string();
    char* argv[] = {const_cast<char*>(program.c_str()), path.data(), nullptr};
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    Saver saver;
    if (posix_spawn(&saver.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        saver.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    saver.output = pipe_ends[0];
    return saver;
}

// Waits until the saver says its first save is whole on disk. False when it ends
// or stays silent instead.
bool first_save_reported(int output) {
    const auto deadline = std::chrono::steady_clock::now() + FIRST_SAVE_LIMIT;
    std::string said;
    while (said.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{output, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[64];
        const ssize_t got = ::read(output, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        said.append(chunk, static_cast<size_t>(got));
    }
    return said == "saved\n";
}

TEST(ConfigCrashTest, KilledWhileSavingLeavesOldOrNewSettings) {
    testing::TempDir dir;
    const auto file = dir / "config.json";
    std::mt19937 random(20261214);
    // After the first save the saver does nothing but save, so any delay kills it
    // at some moment of a save.
    std::uniform_int_distribution<int> delay_ms(0, 60);

    for (int round = 0; round < 25; ++round) {
        const Saver saver = start_saver(file);
        ASSERT_GT(saver.pid, 0);
        const bool saved = first_save_reported(saver.output);
        if (saved) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        }
        ::kill(saver.pid, SIGKILL);
        int status = 0;
        ::waitpid(saver.pid, &status, 0);
        ::close(saver.output);
        ASSERT_TRUE(saved) << "the saver reported no whole save in round " << round;

        const Json saved_settings = parse_settings(testing::read_file(file));
        ASSERT_TRUE(saved_settings.is_object());
        const long long counter = saved_settings.at("counter").get<long long>();
        std::string expected;
        for (int i = 0; i < 2000; ++i) {
            expected += std::to_string(counter);
        }
        ASSERT_EQ(saved_settings.at("payload"), expected) << "torn settings in round " << round;
        ASSERT_EQ(saved_settings.at("close_behavior"), "ask");
    }
}

}  // namespace
}  // namespace tolvane
