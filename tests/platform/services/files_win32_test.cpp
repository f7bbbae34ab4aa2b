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

// A virus scanner looking at a fresh download holds it for a moment; placing the
// download waits for it.
TEST(MoveFileReplacing, WaitsForAReaderThatHoldsTheFileOpen) {
    testing::TempDir dir;
    const auto source = dir / "Tank.tmp";
    const auto target = dir / "Tank.rwmod";
    testing::write_file(source, "mod");
    const HANDLE scanner = ::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    std::thread release([scanner] {
        ::Sleep(300);
        ::CloseHandle(scanner);
    });

    std::error_code error;
    move_file_replacing(source, target, error);
    release.join();
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(testing::read_file(target), "mod");
}

}  // namespace
}  // namespace tolvane::platform
