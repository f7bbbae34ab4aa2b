#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

// The test prefix has ".webp" seeded (tools/test-windows.sh): a fresh Wine prefix
// may have no image types at all.
TEST(MimeTypeForExtension, ReadsTheRegistrysContentType) {
    const std::pair<const char*, const char*> cases[] = {
        {".webp", "image/webp"}, {".WEBP", "image/webp"}, {".tolvane-none", ""}, {"", ""}, {"png", ""}, {".", ""},
        {".webp\\x", ""},
    };
    for (const auto& [extension, mime] : cases) {
        EXPECT_EQ(mime_type_for_extension(extension), mime) << extension;
    }
}

// The item goes to the recycle bin or stays where it is; it is never destroyed for
// good. (Wine's shell file operation is a stub that refuses every operation, so
// there the refusal is what runs; the recycle bin itself needs a real Windows.)
TEST(MoveToTrash, TheItemGoesToTheRecycleBinOrStays) {
    testing::TempDir dir;
    for (const auto& item : {dir / path_from_utf8("坦克.rwmod"), dir / path_from_utf8("模组包")}) {
        SCOPED_TRACE(path_to_utf8(item));
        if (item.has_extension()) {
            testing::write_file(item, "mod");
        } else {
            testing::write_file(item / "inner.ini", "mod");
        }
        try {
            move_to_trash(item);
            EXPECT_FALSE(std::filesystem::exists(item));
        } catch (const std::runtime_error& refused) {
            EXPECT_STRNE(refused.what(), "");
            EXPECT_TRUE(std::filesystem::exists(item));
        }
    }
}

}  // namespace
}  // namespace tolvane::platform
