/*
 * Finds the home folder and writes, moves and copies files on Unix systems. replace_file_durably
 * writes a temporary file, flushes it, renames it over the target and then flushes the folder;
 * that order lets a reader find either the old content or the new one under the target's name. It
 * throws on failure, while the move and copy functions report through their error_code.
 */
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/file_descriptor_posix.h"
#include "platform/platform.h"

namespace tolvane::platform {
namespace {

using posix::FileDescriptor;

// Takes the cause from errno, so it belongs directly after the call that failed.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void write_all(int fd, const std::string& bytes, const std::string& name) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take less than it was given: if 6 of 10 bytes go out, the next round starts at
        // the seventh with 4 left.
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            // A signal came before any byte was written, so the same piece is tried again.
            if (errno == EINTR) {
                continue;
            }
            throw_errno(name);
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

std::filesystem::path home_folder() {
    // An empty HOME counts as unset; then the user database is asked, and the root folder is the
    // last resort.
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

void replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                          const std::string& bytes) {
    {
        FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (file.get() < 0) {
            throw_errno(temp.string());
        }
        write_all(file.get(), bytes, temp.string());
        // The content must be on disk before the rename, or a power loss could leave the target's
        // name on an incomplete file.
        if (::fsync(file.get()) != 0) {
            throw_errno(temp.string());
        }
        // Closed by hand because the wrapper would drop an error from close; release() gives up
        // ownership first, so the descriptor is not closed twice.
        if (::close(file.release()) != 0) {
            throw_errno(temp.string());
        }
    }
    // Both paths must be on the same file system, since rename does not copy across.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        throw_errno(target.string());
    }
    // The rename itself lives in the folder: flush it too, or a power loss may undo it.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the new file is already in place, so a folder that cannot be opened or flushed
    // is not reported.
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

// Case is kept: "A.txt" and "a.txt" get different keys.
std::string path_key(const std::filesystem::path& path) {
    return path_to_utf8(path);
}

void move_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::error_code& error) {
    error.clear();
    if (::rename(source.c_str(), target.c_str()) != 0) {
        error.assign(errno, std::generic_category());
    }
}

void copy_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::error_code& error) {
    namespace fs = std::filesystem;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) {
        return;
    }
    // copy_file does not carry the time over. If this step fails, error is set although the
    // content has already been copied.
    const auto modified = fs::last_write_time(source, error);
    if (!error) {
        fs::last_write_time(target, modified, error);
    }
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace tolvane::platform
