/*
 * Reads a whole file into a memory stream, so the file is closed again before the caller gets the
 * stream.
 */
#include "shell/win32_streams.h"

#include <shlwapi.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace tolvane::shell::win32 {

IStream* file_memory_stream(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // SHCreateMemStream takes the length as a UINT, so a longer file is refused, not cut short.
    if (in.bad() || bytes.size() > std::numeric_limits<UINT>::max()) {
        return nullptr;
    }
    // The stream copies the bytes.
    return SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
}

}  // namespace tolvane::shell::win32
