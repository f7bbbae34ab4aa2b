// The application folder's claim and the hand-over to its holder. The real launchers
// in processes of their own are tested with the program itself; here one process
// takes both sides (a second claim is made on another thread, since a Windows mutex
// lets its owning thread in again).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr auto BOUND = 1500ms;

bool claimed_elsewhere(const std::filesystem::path& folder) {
    return std::async(std::launch::async, [&] { return LauncherClaim::claim(folder) != nullptr; }).get();
}

TEST(LauncherClaimName, OneFolderOneNameWhateverItsSpelling) {
    TempDir temp;
    std::filesystem::create_directories(temp / "a" / "b");
    const auto name = launcher_claim_name(temp / "a");
    EXPECT_EQ(launcher_claim_name(temp / "a" / "b" / ".."), name);
    EXPECT_EQ(launcher_claim_name(path_from_utf8(path_to_utf8(temp / "a") + "/")), name);
    EXPECT_NE(launcher_claim_name(temp / "a" / "b"), name);
#ifdef _WIN32
    EXPECT_EQ(launcher_claim_name(path_from_utf8(path_to_utf8(temp.path()) + "\\A")), name);
#endif
}

TEST(LauncherClaimTest, TheHolderAnswersLaterStartsUntilItLetsGo) {
    TempDir temp;
    const auto folder = temp / "launcher";
    auto claim = LauncherClaim::claim(folder);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claimed_elsewhere(folder));
    EXPECT_TRUE(claimed_elsewhere(temp / "another copy"));

    // Still starting: the window is about to appear anyway.
    EXPECT_EQ(ask_running_launcher(folder, BOUND), HandOver::accepted);

    std::atomic<int> asked{0};
    claim->on_request([&] { return ++asked > 0; });
    EXPECT_EQ(ask_running_launcher(folder, BOUND), HandOver::accepted);
    EXPECT_EQ(ask_running_launcher(folder, BOUND), HandOver::accepted);
    EXPECT_EQ(asked, 2);

    // A window that did not come forward, or failed to.
    claim->on_request([] { return false; });
    EXPECT_EQ(ask_running_launcher(folder, BOUND), HandOver::unreachable);
    claim->on_request([]() -> bool { throw std::runtime_error("window gone"); });
    EXPECT_EQ(ask_running_launcher(folder, BOUND), HandOver::unreachable);

    // Ending: the later start is told to wait for the folder.
    claim->on_request(nullptr);
    EXPECT_EQ(ask_running_launcher(folder, BOUND), HandOver::gone);

    claim.reset();
    EXPECT_EQ(ask_running_launcher(folder, BOUND), HandOver::gone);
    EXPECT_TRUE(claimed_elsewhere(folder));
}

}  // namespace
}  // namespace tolvane::platform
