// Locks among processes with flock(2) on a lock file beside the guarded one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {

// The lock file is deleted on release, so the file a waiter opened may be gone from
// its name by the time it holds the lock: then it tries again on the new one.
bool still_named(int fd, const std::filesystem::path& lock_file) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(lock_file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

std::optional<ProcessFileLock> ProcessFileLock::try_acquire(const std::filesystem::path& lock_file) {
    for (;;) {
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), path_to_utf8(lock_file));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK || error == EINTR) {
                return std::nullopt;
            }
            throw std::system_error(error, std::generic_category(), path_to_utf8(lock_file));
        }
        if (still_named(fd, lock_file)) {
            return ProcessFileLock(fd, lock_file);
        }
        ::close(fd);
    }
}

ProcessFileLock::ProcessFileLock(ProcessFileLock&& other) noexcept
    : _handle(std::exchange(other._handle, -1)), _lock_file(std::move(other._lock_file)) {}

ProcessFileLock::~ProcessFileLock() {
    if (_handle < 0) {
        return;
    }
    // Removed while still held, so no one can lock the old file under this name.
    ::unlink(_lock_file.c_str());
    ::close(static_cast<int>(_handle));
}

}  // namespace tolvane::platform
