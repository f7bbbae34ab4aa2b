#include <gtest/gtest.h>

#include "platform/platform.h"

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

}  // namespace
}  // namespace tolvane::platform
