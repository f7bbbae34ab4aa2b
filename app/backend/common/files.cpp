/*
 * Reads a file into memory in binary mode, chunk by chunk, without asking for its size first.
 */
#include "backend/common/files.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/platform.h"
namespace tolvane {
namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

}  // namespace

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "无法读取 " + platform::path_to_utf8(path));
    }
    std::string bytes;
    std::string chunk(READ_CHUNK, '\0');
    // The last, short read fails yet still delivers bytes, so gcount() keeps the loop going: 150
    // KiB arrive as 64, 64 and 22.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        throw std::system_error(errno, std::generic_category(), "无法读取 " + platform::path_to_utf8(path));
    }
    return bytes;
}

}  // namespace tolvane
