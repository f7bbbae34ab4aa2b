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
    replace_file_durably(target, temp, std::string("second\r\n\0end", 12));
    EXPECT_EQ(testing::read_file(target), std::string("second\r\n\0end", 12));
    EXPECT_FALSE(fs::exists(temp));
}

TEST(ReplaceFileDurably, FailsWithoutTouchingTheTargetWhenTheTemporaryFileCannotBeWritten) {
    TempDir dir;
    const fs::path target = dir / "config.json";
    testing::write_file(target, "old");
    EXPECT_THROW(replace_file_durably(target, dir / "missing" / "config.json.tmp", "new"), std::system_error);
    EXPECT_EQ(testing::read_file(target), "old");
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
    EXPECT_EQ(path_to_utf8(path_from_utf8("玩家") / path_from_utf8(name)),
              "玩家" + path_to_utf8(fs::path("/").make_preferred()) + name);
}

}  // namespace
}  // namespace tolvane::platform
