// How an update puts new content in place of the old: every shape of the old and the
// new, and a trash that refuses the old version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/installed/installed_resources.h"
#include "support/fake_desktop.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Initialised before main() runs the tests, so the environment is registered in time. GoogleTest
// takes ownership of the object; the variable is there only to make the call happen.
const auto* const fake_desktop = ::testing::AddGlobalTestEnvironment(new FakeDesktop);

using Files = std::map<std::string, std::string>;  // path under a folder, content

void lay_out(const fs::path& folder, const Files& files) {
    for (const auto& [path, content] : files) {
        write_file(folder / path, content);
    }
}

// Keys are relative and use forward slashes on every platform, so the result compares directly
// with the literals in the cases. A missing folder gives an empty map, and empty folders do not
// show.
Files files_under(const fs::path& folder) {
    Files found;
    if (!fs::exists(folder)) {
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            found[fs::relative(entry.path(), folder).generic_string()] = read_file(entry.path());
        }
    }
    return found;
}

class UpdatePlacementTest : public ::testing::Test {
protected:
    // The trash is shared by all tests of the process, and one test puts a plain file at its path,
    // so it is cleared on both sides of each test.
    void SetUp() override { fs::remove_all(FakeDesktop::trash()); }
    void TearDown() override { fs::remove_all(FakeDesktop::trash()); }

    TempDir temp;
    // Both paths are built from `temp`, which therefore has to be declared before them.
    fs::path stage = temp / "stage";
    fs::path root = temp / "mods";
};

TEST_F(UpdatePlacementTest, TheNewContentTakesThePlaceOfTheOldWhoseCopyIsInTheTrash) {
    struct Case {
        const char* what;
        Files old_content;
        Files new_content;
    };
    // The folder case drops b.png from the new version: the old folder must be replaced as a
    // whole, since a merge would leave that file behind.
    const Case cases[] = {
        {"a file by a file", {{"Tank.rwmod", "v1"}}, {{"Tank.rwmod", "v2"}}},
        {"a folder by a folder", {{"Tank/a.ini", "v1"}, {"Tank/b.png", "png"}}, {{"Tank/a.ini", "v2"}}},
        {"a file by a folder", {{"Tank.rwmod", "v1"}}, {{"Tank/a.ini", "v2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(temp.path());
        fs::remove_all(FakeDesktop::trash());
        lay_out(root, c.old_content);
        lay_out(stage, c.new_content);
        // Listed before the swap, while the root still holds nothing but the old version.
        std::vector<fs::path> old_entries;
        for (const auto& entry : fs::directory_iterator(root)) {
            old_entries.push_back(entry.path());
        }

        swap_into_place(stage, root, old_entries);
        EXPECT_EQ(files_under(root), c.new_content);
        // The freedesktop trash layout keeps the trashed content itself under "files".
        EXPECT_EQ(files_under(FakeDesktop::trash() / "files"), c.old_content);
    }
}

TEST_F(UpdatePlacementTest, ATrashThatRefusesTheOldVersionLeavesItAsItWas) {
    const Files old_content{{"Tank/a.ini", "v1"}, {"Tank/b.png", "png"}};
    lay_out(root, old_content);
    lay_out(stage, {{"Tank/a.ini", "v2"}});
    // A plain file where the trash folder belongs makes every move into it fail.
    write_file(FakeDesktop::trash(), "not a trash folder");

    try {
        swap_into_place(stage, root, {root / "Tank"});
        ADD_FAILURE() << "the update went on without the trash";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("无法把旧版本移到回收站，更新已取消"));
    }
    // Cancelling must leave both old files in place and nothing of v2 among them.
    EXPECT_EQ(files_under(root), old_content);
}

}  // namespace
}  // namespace tolvane
