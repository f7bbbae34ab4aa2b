#pragma once
// POSIX pieces shared by the platform layer's Unix sources.

#include <unistd.h>

#include "common/c_handle.h"

namespace tolvane::platform::posix {

// A file descriptor: negative values hold nothing.
struct Descriptor {
    using Value = int;
    static int empty() { return -1; }
    static bool holds(int fd) { return fd >= 0; }
    static void release(int fd) { ::close(fd); }
};

// Closes a file descriptor when it goes.
using FileDescriptor = UniqueHandle<Descriptor>;

}  // namespace tolvane::platform::posix
