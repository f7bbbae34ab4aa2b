#include <windows.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvane::platform {
namespace {

// A reader that has the target open without sharing deletion blocks the move for a
// moment; the replace waits it out instead of failing the save.
TEST(ReplaceFileDurably, WaitsForAReaderThatHoldsTheTargetOpen) {
    testing::TempDir dir;
    const auto target = dir / "config.json";
    testing::write_file(target, "old");
    const HANDLE reader = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread release([reader] {
        ::Sleep(300);
        ::CloseHandle(reader);
    });

    replace_file_durably(target, dir / "config.json.tmp", "new");
    release.join();
    EXPECT_EQ(testing::read_file(target), "new");
}

}  // namespace
}  // namespace tolvane::platform
