// The streams that carry page files to the engine: the whole file, readable from the
// engine's own threads, with the file left free.
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <thread>

#include "common/c_handle.h"
#include "shell/win32_streams.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

using Stream = RefHandle<IStream>;

// Everything left in `stream`, read in small pieces.
std::string read_all(IStream* stream) {
    std::string bytes;
    char buffer[7];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

TEST(FileMemoryStream, HoldsTheWholeFileForReadersOnOtherThreads) {
    TempDir dir;
    const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1, '\0') + std::string(70000, 'x');
    const auto file = dir / std::filesystem::path(u8"资源") / "app.js";
    write_file(file, bytes);

    Stream stream(shell::win32::file_memory_stream(file));
    ASSERT_TRUE(stream);
    // The engine reads from threads of its own, outside the GUI thread's apartment.
    std::string read;
    std::thread reader([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        read = read_all(stream.get());
        CoUninitialize();
    });
    reader.join();
    EXPECT_EQ(read, bytes);

    write_file(dir / "empty.css", "");
    Stream empty(shell::win32::file_memory_stream(dir / "empty.css"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(read_all(empty.get()), "");
    EXPECT_EQ(shell::win32::file_memory_stream(dir / "missing.js"), nullptr);
}

TEST(FileMemoryStream, LeavesTheFileFreeToBeReplacedWhileServed) {
    TempDir dir;
    const auto file = dir / "index.html";
    write_file(file, "<p>old</p>");
    Stream stream(shell::win32::file_memory_stream(file));
    ASSERT_TRUE(stream);
    // A rebuilt page writes its files while the window still shows the old ones.
    write_file(file, "<p>new</p>");
    std::error_code error;
    std::filesystem::remove(file, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(read_all(stream.get()), "<p>old</p>");
}

}  // namespace
}  // namespace tolvane::testing
