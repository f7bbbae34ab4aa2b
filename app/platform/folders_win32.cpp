/*
 * Finds the program's and the user's folders through Win32 calls. The executable's path feeds
 * is_packaged(), whose cached answer sends application_folder() and resource_folder() to the
 * executable's folder or to the source tree. home_folder() works apart from these and tries ever
 * simpler sources until one gives a path.
 */
#include <windows.h>
// The headers below need windows.h first.
#include <shlobj.h>

#include <system_error>

#include "common/c_handle.h"
#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {

constexpr const wchar_t* DEFAULT_INSTALL_FOLDER = L"D:\\RustedWarfare";

}  // namespace

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            win32::throw_last_error("cannot locate the running executable");
        }
        // The length leaves out the terminator when the path fits and equals the buffer size when
        // it was cut. With 260 characters, 259 is a complete path, while 260 leads to another try
        // with 520.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // cut short: a long path
    }
}

bool is_packaged() {
    static const bool packaged = [] {
        std::error_code error;
        const auto exe_dir = executable_path().parent_path();
        // An error in either check makes it false, so the copy counts as packaged.
        return !std::filesystem::equivalent(exe_dir, path_from_utf8(TOLVANE_DEV_BINARY_DIR), error) ||
               !std::filesystem::is_directory(path_from_utf8(TOLVANE_DEV_SOURCE_ROOT), error);
    }();
    return packaged;
}

std::filesystem::path application_folder() {
    if (is_packaged()) {
        return executable_path().parent_path();
    }
    return path_from_utf8(TOLVANE_DEV_SOURCE_ROOT);
}

std::filesystem::path resource_folder() {
    if (is_packaged()) {
        return executable_path().parent_path();
    }
    return path_from_utf8(TOLVANE_DEV_SOURCE_ROOT).parent_path();
}

std::filesystem::path home_folder() {
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &raw);
    // Takes ownership before the result is checked, because the shell's buffer must be freed even
    // when the call fails.
    const CHandle<wchar_t, ::CoTaskMemFree> folder(raw);
    if (SUCCEEDED(result) && folder) {
        return std::filesystem::path(folder.get());
    }
    // An empty variable is passed over like an unset one, so the result is never an empty path.
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile) {
        return std::filesystem::path(profile);
    }
    return std::filesystem::path(L"C:\\");
}

std::filesystem::path default_install_folder() {
    return std::filesystem::path(DEFAULT_INSTALL_FOLDER);
}

}  // namespace tolvane::platform
