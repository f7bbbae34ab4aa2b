#pragma once
// Streams handed to the engine, made without the engine.

#include <windows.h>

#include <objidl.h>

#include <filesystem>

namespace tolvane::shell::win32 {

// The whole of `file` in a stream held in memory, or nullptr when it cannot be read;
// the caller owns the reference. The engine reads a response's content on threads of
// its own and wants an agile stream for it, as a memory stream is; a stream on the
// file is not, and would pull every read back onto the GUI thread. The file is not
// held open either, so a rebuilt page can replace it while the window shows it.
IStream* file_memory_stream(const std::filesystem::path& file);

}  // namespace tolvane::shell::win32
