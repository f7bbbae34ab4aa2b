// Starting the engine without the engine: each engine's profile folder, and which
// callbacks of an attempt may still act once it has failed, ended or been followed
// by another.
#include <gtest/gtest.h>

#include "shell/webview2_start.h"

namespace tolvane::testing {
namespace {

using shell::Engine;
using shell::webview2::engine_data_folder;
using shell::webview2::StartAttempts;

TEST(EngineDataFolder, EachEngineHasItsOwnProfileBesideTheProgram) {
    const std::filesystem::path program_folder = std::filesystem::path(u8"C:\\Users\\玩家\\Tolvane Launcher");
    const auto primary = engine_data_folder(program_folder, Engine::primary);
    const auto fallback = engine_data_folder(program_folder, Engine::fallback);
    // The fallback starts while the first engine's browser may still hold its profile.
    EXPECT_NE(primary, fallback);
    EXPECT_EQ(primary.parent_path(), program_folder);
    EXPECT_EQ(fallback.parent_path(), program_folder);
    // Profiles that earlier versions left keep serving the usual engine.
    EXPECT_EQ(primary.filename(), "webview2-data");
}

TEST(StartAttempts, ACallbackActsOnlyForTheLiveAttempt) {
    StartAttempts attempts;
    const auto first = attempts.begin();
    EXPECT_TRUE(attempts.live(first));

    // The deadline passed: what the engine still brings for this attempt is dropped.
    EXPECT_TRUE(attempts.fail("WebView2 环境创建超时"));
    EXPECT_FALSE(attempts.live(first));
    // A second cause does not replace the first, and the failure outlives the attempt.
    EXPECT_FALSE(attempts.fail("WebView2 环境创建失败"));
    EXPECT_TRUE(attempts.end());
    EXPECT_FALSE(attempts.end());
    EXPECT_EQ(attempts.failure(), "WebView2 环境创建超时");
    EXPECT_FALSE(attempts.fail("late"));

    // The next attempt starts clean; the first one's callbacks stay dropped.
    const auto second = attempts.begin();
    EXPECT_NE(second, first);
    EXPECT_FALSE(attempts.failure().has_value());
    EXPECT_FALSE(attempts.live(first));
    EXPECT_TRUE(attempts.live(second));

    // An attempt that ended without failing drops its callbacks too.
    EXPECT_TRUE(attempts.end());
    EXPECT_FALSE(attempts.live(second));
    EXPECT_FALSE(attempts.failure().has_value());
}

}  // namespace
}  // namespace tolvane::testing
