/*
 * Runs the file and path helpers against real files, mostly in a temporary folder that each test
 * makes for itself, so no state passes between tests. The replacing helpers are checked by reading
 * the target back after success and after failure, and by looking for leftover source or temporary
 * files. Path keys are compared as text alone, with expectations that depend on the platform's
 * case rules.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ReplaceFileDurably, PutsTheNewContentInPlaceOfTheOld) {
    TempDir dir;
    const fs::path folder = dir / path_from_utf8("设置 文件夹");
    fs::create_directories(folder);
    const fs::path target = folder / "config.json";
    const fs::path temp = folder / "config.json.tmp";

    replace_file_durably(target, temp, "first");
    EXPECT_EQ(testing::read_file(target), "first");
    // The length of 12 keeps the zero byte and the text after it; the check also shows that "\r\n"
    // is written untranslated.
    replace_file_durably(target, temp, std::string("second\r\n\0end", 12));
    EXPECT_EQ(testing::read_file(target), std::string("second\r\n\0end", 12));
    EXPECT_FALSE(fs::exists(temp));
}

TEST(ReplaceFileDurably, FailsWithoutTouchingTheTargetWhenTheTemporaryFileCannotBeWritten) {
    TempDir dir;
    const fs::path target = dir / "config.json";
    testing::write_file(target, "old");
    // The folder "missing" is never created, so the temporary file cannot be opened and the old
    // target must survive.
    EXPECT_THROW(replace_file_durably(target, dir / "missing" / "config.json.tmp", "new"), std::system_error);
    EXPECT_EQ(testing::read_file(target), "old");
}

TEST(PathKey, NamesTheFileSystemTakesForOneShareAKey) {
    const auto key = [](const char* text) { return path_key(path_from_utf8(text)); };
    EXPECT_EQ(key("游戏/_kel_tmp/Tank.tmp"), key("游戏/_kel_tmp/Tank.tmp"));
    EXPECT_NE(key("游戏/_kel_tmp/Tank.tmp"), key("游戏/_kel_tmp/Tanks.tmp"));
#ifdef _WIN32  // names ignore case there, beyond ASCII too
    EXPECT_EQ(key("C:/Games/_kel_tmp/Tank.tmp"), key("c:/games/_KEL_TMP/tank.TMP"));
    // The two letters differ in case in opposite directions, so both must be folded.
    EXPECT_EQ(key("坦克Äé.tmp"), key("坦克äÉ.tmp"));
#else
    EXPECT_NE(key("Tank.tmp"), key("tank.tmp"));
#endif
}

TEST(MoveFileReplacing, PutsTheFileInPlaceOfTheOldOne) {
    TempDir dir;
    const fs::path source = dir / path_from_utf8("下载.tmp");
    const fs::path target = dir / path_from_utf8("模组.rwmod");
    testing::write_file(source, "new");
    testing::write_file(target, "old");
    std::error_code error;
    move_file_replacing(source, target, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_FALSE(fs::exists(source));

    // This overload reports failure through the error code, and a failed move must leave the
    // earlier content in place.
    move_file_replacing(source, target, error);  // the source is gone now
    EXPECT_TRUE(error);
    EXPECT_EQ(testing::read_file(target), "new");
}

TEST(PathsAsText, AChineseNameReachesTheDiskAndComesBackUnchanged) {
    TempDir dir;
    const std::string name = "地图 模组·Ünï.rwmod";
    testing::write_file(dir.path() / path_from_utf8(name), "x");
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        listed.push_back(path_to_utf8(entry.path().filename()));
    }
    EXPECT_EQ(listed, std::vector<std::string>{name});
    // make_preferred turns "/" into the platform's own separator, so the expected text holds on
    // Windows too.
    EXPECT_EQ(path_to_utf8(path_from_utf8("玩家") / path_from_utf8(name)),
              "玩家" + path_to_utf8(fs::path("/").make_preferred()) + name);
}

}  // namespace
}  // namespace tolvane::platform
