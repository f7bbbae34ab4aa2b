/*
 * Writes, moves and copies files on Windows and makes comparison keys from paths. The three moving
 * functions share one pattern: try MoveFileExW, and on a sharing conflict pause and try again
 * until a deadline passes; other errors end the loop at once. replace_file_durably throws on
 * failure, whereas the other moves and the copy report through their error_code.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {

// A reader (an editor, a virus scanner) holding the target open makes the move fail
// for a moment: it is tried again for about this long.
constexpr auto SHARING_RETRY_LIMIT = std::chrono::seconds(2);
// With the limit of 2 seconds this allows about 100 tries at most.
constexpr auto SHARING_RETRY_PAUSE = std::chrono::milliseconds(20);

void write_all(HANDLE file, const std::string& bytes, const std::string& name) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a DWORD length, so one call is given at most 1 GiB; the loop goes on
        // from however much was written.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data, piece, &written, nullptr)) {
            win32::throw_last_error(name);
        }
        data += written;
        left -= written;
    }
}

// Access denied can be a passing hold or a lasting lack of rights. The code cannot tell them
// apart, so the second case is reported only after the retry limit.
bool is_sharing_conflict(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

// The temporary file must be on the target's volume: the move is not allowed to copy, and that
// error is not one that is retried.
void replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                          const std::string& bytes) {
    const std::string temp_name = path_to_utf8(temp);
    {
        // Opened without sharing, so the inner block has to close the handle before the move; left
        // open, it would block the rename of this very file.
        win32::Handle file(
            ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            win32::throw_last_error(temp_name);
        }
        write_all(file.get(), bytes, temp_name);
        // Flushed before the move, so the target's name never points to content that is still only
        // in the cache.
        if (!::FlushFileBuffers(file.get())) {
            win32::throw_last_error(temp_name);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + SHARING_RETRY_LIMIT;
    // Write-through makes the call return only once the move itself has reached the disk.
    while (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        // The deadline is looked at only after a failed try, so at least one attempt is made.
        if (!is_sharing_conflict(error) || std::chrono::steady_clock::now() >= deadline) {
            throw std::system_error(static_cast<int>(error), win32::win32_category(), path_to_utf8(target));
        }
        std::this_thread::sleep_for(SHARING_RETRY_PAUSE);
    }
}

// Paths that differ only in case get the same key: "a.txt" and "A.txt" both become "A.TXT". The
// key is for comparing, not for showing.
std::string path_key(const std::filesystem::path& path) {
    const std::wstring& name = path.native();
    if (name.empty()) {
        return {};
    }
    // The invariant upper case is the table NTFS compares names with.
    const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                                       static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr, 0);
    // The call above had no buffer and only measured the length. If the system cannot map the
    // name, the path serves as its own key, with its case kept.
    if (length <= 0) {
        return path_to_utf8(path);
    }
    std::wstring upper(static_cast<size_t>(length), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), static_cast<int>(name.size()), upper.data(),
                    length, nullptr, nullptr, 0);
    return path_to_utf8(std::filesystem::path(upper));
}

void move_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::error_code& error) {
    error.clear();
    const auto deadline = std::chrono::steady_clock::now() + SHARING_RETRY_LIMIT;
    // No write-through here: unlike replace_file_durably, this does not wait for the disk.
    while (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = ::GetLastError();
        if (!is_sharing_conflict(code) || std::chrono::steady_clock::now() >= deadline) {
            error.assign(static_cast<int>(code), win32::win32_category());
            return;
        }
        std::this_thread::sleep_for(SHARING_RETRY_PAUSE);
    }
}

void move_folder(const std::filesystem::path& source, const std::filesystem::path& target, std::error_code& error) {
    // Without MOVEFILE_REPLACE_EXISTING (which folders do not take) nothing at the
    // target is ever replaced.
    error.clear();
    const auto deadline = std::chrono::steady_clock::now() + SHARING_RETRY_LIMIT;
    // A target that already exists gives an error outside the sharing conflicts, so it is reported
    // without waiting.
    while (!::MoveFileExW(source.c_str(), target.c_str(), 0)) {
        const DWORD code = ::GetLastError();
        if (!is_sharing_conflict(code) || std::chrono::steady_clock::now() >= deadline) {
            error.assign(static_cast<int>(code), win32::win32_category());
            return;
        }
        std::this_thread::sleep_for(SHARING_RETRY_PAUSE);
    }
}

void copy_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::error_code& error) {
    // CopyFileW keeps the modification time itself. (The C++ library's copy_file
    // cannot replace a file here: it takes every two files for the same one.)
    error.clear();
    // FALSE means do not fail if the target exists: it is overwritten.
    if (!::CopyFileW(source.c_str(), target.c_str(), FALSE)) {
        error.assign(static_cast<int>(::GetLastError()), win32::win32_category());
    }
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    try {
        return ::_wfopen(path.c_str(), win32::to_wide(mode).c_str());
    } catch (const std::system_error&) {
        // A mode that cannot be converted is reported the way fopen reports failure, with null and
        // errno, so callers need no catch for it.
        errno = EINVAL;
        return nullptr;
    }
}

}  // namespace tolvane::platform
