// Locks among processes with a lock file opened for nobody else to share, deleted by
// the system when its handle closes (also when the holder is killed).
#include <utility>

#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {

std::optional<ProcessFileLock> ProcessFileLock::try_acquire(const std::filesystem::path& lock_file) {
    const HANDLE handle = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Access is denied to a file whose deletion is pending: its holder is just
        // letting go, which counts as held for this try.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
            return std::nullopt;
        }
        throw std::system_error(static_cast<int>(error), win32::win32_category(), path_to_utf8(lock_file));
    }
    return ProcessFileLock(reinterpret_cast<std::intptr_t>(handle), lock_file);
}

ProcessFileLock::ProcessFileLock(ProcessFileLock&& other) noexcept
    : _handle(std::exchange(other._handle, -1)), _lock_file(std::move(other._lock_file)) {}

ProcessFileLock::~ProcessFileLock() {
    if (_handle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(_handle));
    }
}

}  // namespace tolvane::platform
