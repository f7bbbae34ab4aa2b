#pragma once
// Following game processes until they end, each from the system's own hold on it,
// so that nothing has to ask again and again whether the game still runs.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace tolvane {

class GameWatch {
public:
    // Called on a thread of the watch once a followed process has ended, with
    // whether other followed processes still run. It may call follow().
    using EndListener = std::function<void(bool others_running)>;

    explicit GameWatch(EndListener on_end);
    // Stops following and waits for the watch threads.
    ~GameWatch();
    GameWatch(const GameWatch&) = delete;
    GameWatch& operator=(const GameWatch&) = delete;

    // Follows `process` on a thread of its own until it ends. A process that is
    // followed already, or nothing, is dropped. Never throws.
    void follow(std::unique_ptr<platform::ProcessWatch> process);
    bool follows(platform::ProcessId id) const;
    // Stops following everything, from now on; the threads end soon after.
    void stop();
    // Stops and waits for the threads, a listener call under way included. Not
    // from the listener.
    void shut_down();

private:
    struct Followed {
        std::unique_ptr<platform::ProcessWatch> process;
        std::thread thread;
        bool ended = false;     // the process is gone (or the watch stopped)
        bool finished = false;  // the thread has told the listener and is ending
    };

    void _watch(Followed& followed);
    void _join_finished();

    EndListener _on_end;
    mutable std::mutex _lock;  // guards _followed and _stopped; never held while the listener runs
    std::map<platform::ProcessId, std::unique_ptr<Followed>> _followed;
    bool _stopped = false;
};

}  // namespace tolvane
