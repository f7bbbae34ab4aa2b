// Following started games until they end, on real processes.
#include "backend/game_watch/game_watch.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/stand_in_game.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#ifndef _WIN32
#include "support/test_processes.h"
#endif

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Runs real processes and collects what the watch tells. The lock is there because the listener
// can be called while the test's own thread reads the list.
class GameWatchTest : public ::testing::Test {
protected:
    GameWatchTest() {
#ifndef _WIN32
        testing::adopt_orphans();  // the started games are detached from the test
#endif
    }

    // Starts a stand-in game in a folder of its own; the hold on it.
    std::unique_ptr<platform::ProcessWatch> start_game(const std::string& folder_name) {
        // `end_game` finds the process by its folder, so two games running at once must not share
        // one.
        const fs::path folder = dir / folder_name;
        fs::create_directories(folder);
        testing::install_stand_in_game(folder / "Watched.exe");
        return platform::spawn_detached(folder / "Watched.exe", "", folder);
    }

    void end_game(const std::string& folder_name) {
        testing::end_started_game(dir / folder_name);
    }

    // Returns a copy made under the lock, so a caller can compare it while further ends are being
    // added.
    std::vector<bool> ends() const {
        std::lock_guard lock(ends_lock);
        return ended;
    }

    testing::TempDir dir;
    mutable std::mutex ends_lock;
    std::vector<bool> ended;  // others_running of each end told
    GameWatch::EndListener listener = [this](bool others_running) {
        std::lock_guard lock(ends_lock);
        ended.push_back(others_running);
    };
};

// The first end is told with true because the second game still runs, the second end with false.
TEST_F(GameWatchTest, EachEndIsToldOnceWithWhetherOtherGamesStillRun) {
    GameWatch watch(listener);
    auto first = start_game("first");
    auto second = start_game("second");
    ASSERT_TRUE(first && second);
    // Taken before the move, which leaves `first` empty.
    const auto first_id = first->id();
    watch.follow(std::move(first));
    watch.follow(platform::watch_process(first_id));  // the same process again: followed once
    watch.follow(std::move(second));
    // A null hold, as `watch_process` gives for a process that is gone, is accepted and ignored.
    watch.follow(nullptr);
    EXPECT_TRUE(watch.follows(first_id));

    end_game("first");
    ASSERT_TRUE(testing::wait_until([&] { return ends().size() == 1; }));
    EXPECT_EQ(ends(), std::vector<bool>{true});
    EXPECT_FALSE(watch.follows(first_id));

    end_game("second");
    ASSERT_TRUE(testing::wait_until([&] { return ends().size() == 2; }));
    EXPECT_EQ(ends(), (std::vector<bool>{true, false}));
}

// The inner block destroys the watch while the game runs. That must neither count as an end nor
// take the game with it.
TEST_F(GameWatchTest, AWatchThatGoesWhileTheGameRunsTellsNothingAndLeavesTheGameRunning) {
    {
        GameWatch watch(listener);
        auto game = start_game("game");
        ASSERT_TRUE(game);
        watch.follow(std::move(game));
    }
    EXPECT_TRUE(ends().empty());
    end_game("game");  // still there to be ended
}

TEST_F(GameWatchTest, NoHoldOnAProcessThatIsGone) {
    auto game = start_game("game");
    ASSERT_TRUE(game);
    const auto id = game->id();
    end_game("game");
    EXPECT_TRUE(game->wait());
    // The hold has to go before the id is looked up: on Windows an open process handle keeps the
    // ended process's object and id in existence.
    game.reset();
    EXPECT_TRUE(testing::wait_until([&] { return platform::watch_process(id) == nullptr; }));
}

}  // namespace
}  // namespace tolvane
