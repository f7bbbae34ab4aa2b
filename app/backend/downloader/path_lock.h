#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

// Process-wide exclusive use of one download file: two tasks sharing a file never
// measure or write it at the same time.
class PathLock {
public:
    // Waits until no other holder has `path`. Gives up, returning nothing, once
    // `give_up` is set.
    static std::optional<PathLock> acquire(const std::filesystem::path& path, const std::atomic<bool>& give_up);

    ~PathLock();
    PathLock(PathLock&& other) noexcept : _key(std::move(other._key)) { other._key.clear(); }
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;
    PathLock& operator=(PathLock&&) = delete;

private:
    explicit PathLock(std::string key) : _key(std::move(key)) {}
    std::string _key;  // empty once moved from
};

}  // namespace tolvane
