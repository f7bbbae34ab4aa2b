/*
 * Holds a process-wide set of keys for files in use; acquiring waits until the key is absent and
 * inserts it, and destruction erases it and wakes the waiters.
 */
#include "backend/downloader/path_lock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace tolvane {
namespace {

// How often a waiting task looks at its give-up flag.
constexpr auto GIVE_UP_POLL = std::chrono::milliseconds(100);

struct Registry {
    std::mutex lock;  // guards held; taken by every worker briefly
    std::condition_variable released;
    std::set<std::string> held;
};

Registry& registry() {
    static Registry* instance = new Registry();  // never destroyed: workers may outlive statics
    return *instance;
}

// Spellings such as "a/../b" and "b" give one key; if no absolute path can be formed, the path is
// used as given.
std::string key_for(const std::filesystem::path& path) {
    std::error_code ignored;
    const auto absolute = std::filesystem::absolute(path, ignored);
    return platform::path_key((absolute.empty() ? path : absolute).lexically_normal());
}

}  // namespace

std::optional<PathLock> PathLock::acquire(const std::filesystem::path& path, const std::atomic<bool>& give_up) {
    std::string key = key_for(path);
    Registry& reg = registry();
    std::unique_lock lock(reg.lock);
    while (reg.held.contains(key)) {
        // Checked only while the path is held, so a free path is granted even with the flag set.
        if (give_up.load()) {
            return std::nullopt;
        }
        // Setting the flag notifies nobody, hence the timed wait.
        reg.released.wait_for(lock, GIVE_UP_POLL);
    }
    reg.held.insert(key);
    return PathLock(std::move(key));
}

PathLock::~PathLock() {
    // A moved-from lock must not release the key its successor holds.
    if (_key.empty()) {
        return;
    }
    Registry& reg = registry();
    {
        std::lock_guard lock(reg.lock);
        reg.held.erase(_key);
    }
    // Waiters for different paths share this condition, so waking just one could miss the right
    // one.
    reg.released.notify_all();
}

}  // namespace tolvane
