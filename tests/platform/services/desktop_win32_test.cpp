#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {

// The test prefix has ".webp" seeded (tools/test-windows.sh); the others come with
// the system.
TEST(MimeTypeForExtension, ReadsTheRegistrysContentType) {
    const std::pair<const char*, const char*> cases[] = {
        {".png", "image/png"},
        {".JPG", "image/jpeg"},
        {".webp", "image/webp"},
        {".tolvane-none", ""},
        {"", ""},
        {"png", ""},
        {".", ""},
        {".png\\x", ""},
    };
    for (const auto& [extension, mime] : cases) {
        EXPECT_EQ(mime_type_for_extension(extension), mime) << extension;
    }
}

}  // namespace
}  // namespace tolvane::platform
