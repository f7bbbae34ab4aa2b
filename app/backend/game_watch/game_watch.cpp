#include "backend/game_watch/game_watch.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tolvane {
namespace {

constexpr const char* THREAD_NAME = "game-watch";

}  // namespace

GameWatch::GameWatch(EndListener on_end) : _on_end(std::move(on_end)) {}

GameWatch::~GameWatch() {
    shut_down();
}

void GameWatch::shut_down() {
    stop();
    std::map<platform::ProcessId, std::unique_ptr<Followed>> followed;
    {
        std::lock_guard lock(_lock);
        followed.swap(_followed);
    }
    for (auto& [id, entry] : followed) {
        if (entry->thread.joinable()) {
            entry->thread.join();
        }
    }
}

void GameWatch::follow(std::unique_ptr<platform::ProcessWatch> process) {
    if (!process) {
        return;
    }
    _join_finished();
    std::lock_guard lock(_lock);
    const auto id = process->id();
    if (_stopped || _followed.contains(id)) {
        return;
    }
    auto entry = std::make_unique<Followed>();
    entry->process = std::move(process);
    Followed& followed = *entry;
    _followed.emplace(id, std::move(entry));
    try {
        followed.thread = std::thread([this, &followed] { _watch(followed); });
    } catch (const std::system_error&) {
        // No thread to spare: the game goes unfollowed, and the page sees its end when it asks.
        _followed.erase(id);
    }
}

bool GameWatch::follows(platform::ProcessId id) const {
    std::lock_guard lock(_lock);
    const auto found = _followed.find(id);
    return found != _followed.end() && !found->second->ended;
}

void GameWatch::stop() {
    std::lock_guard lock(_lock);
    _stopped = true;
    for (auto& [id, entry] : _followed) {
        if (entry->process) {
            entry->process->stop();
        }
    }
}

void GameWatch::_watch(Followed& followed) {
    platform::name_current_thread(THREAD_NAME);
    const bool ended = followed.process->wait();
    bool others_running = false;
    std::unique_ptr<platform::ProcessWatch> released;
    {
        std::lock_guard lock(_lock);
        followed.ended = true;
        // The hold goes before anyone looks at the process list: an ended process
        // that is still held may linger in it.
        released = std::move(followed.process);
        others_running =
            std::any_of(_followed.begin(), _followed.end(), [](const auto& entry) { return !entry.second->ended; });
    }
    released.reset();
    if (ended) {
        _on_end(others_running);
    }
    std::lock_guard lock(_lock);
    followed.finished = true;
}

// Threads that are done with their process are joined by the next follow(), so
// that a launcher left open for days does not gather them.
void GameWatch::_join_finished() {
    std::vector<std::unique_ptr<Followed>> finished;
    {
        std::lock_guard lock(_lock);
        for (auto it = _followed.begin(); it != _followed.end();) {
            if (it->second->finished) {
                finished.push_back(std::move(it->second));
                it = _followed.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : finished) {
        if (entry->thread.joinable()) {
            entry->thread.join();
        }
    }
}

}  // namespace tolvane
