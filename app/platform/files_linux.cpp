// Folder renames that never replace what is there (renameat2, Linux 3.15 and later).
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform/platform.h"

namespace tolvane::platform {

void move_folder(const std::filesystem::path& source, const std::filesystem::path& target, std::error_code& error) {
    error.clear();
    // A plain rename would take the place of an empty folder at the target.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        error.assign(errno, std::generic_category());
    }
}

}  // namespace tolvane::platform
