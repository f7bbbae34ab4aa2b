/*
 * Finds the program's folders from the path of the running executable. is_packaged() decides once
 * per process whether this is an installed copy, and application_folder() and resource_folder()
 * then choose between the executable's own folder and the source tree.
 */
#include <unistd.h>

#include <array>
#include <system_error>

#include "platform/platform.h"

namespace tolvane::platform {

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::system_error(error, "cannot locate the running executable");
    }
    return path;
}

bool is_packaged() {
    static const bool packaged = [] {
        std::error_code error;
        const auto exe_dir = executable_path().parent_path();
        // A comparison or lookup that fails gives false and so counts as packaged, as on a machine
        // without the build folder.
        return !std::filesystem::equivalent(exe_dir, TOLVANE_DEV_BINARY_DIR, error) ||
               !std::filesystem::is_directory(TOLVANE_DEV_SOURCE_ROOT, error);
    }();
    return packaged;
}

std::filesystem::path application_folder() {
    if (is_packaged()) {
        return executable_path().parent_path();
    }
    return std::filesystem::path(TOLVANE_DEV_SOURCE_ROOT);
}

std::filesystem::path default_install_folder() {
    // The Windows default, "D:\RustedWarfare", would name a relative folder with
    // backslashes in it here.
    return home_folder() / "Games" / "RustedWarfare";
}

std::filesystem::path resource_folder() {
    if (is_packaged()) {
        return executable_path().parent_path();
    }
    // One level above the source root: /src/app gives /src, but /src/app/ with a trailing slash
    // would give /src/app.
    return std::filesystem::path(TOLVANE_DEV_SOURCE_ROOT).parent_path();
}

}  // namespace tolvane::platform
