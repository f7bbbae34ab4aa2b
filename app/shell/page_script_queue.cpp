/*
 * Holds scripts in arrival order and hands them out one at a time.
 */
#include "shell/page_script_queue.h"

namespace tolvane::shell {

void PageScriptQueue::keep(std::string script) {
    if (_scripts.size() >= MAX_QUEUED_SCRIPTS) {
        _scripts.pop_front();
    }
    _scripts.push_back(std::move(script));
}

void PageScriptQueue::flush(const std::function<bool()>& page_ready,
                            const std::function<void(const std::string&)>& run) {
    while (!_scripts.empty() && page_ready()) {
        // Taken off the queue before it runs, so `run` may itself keep or clear scripts.
        const std::string script = std::move(_scripts.front());
        _scripts.pop_front();
        run(script);
    }
}

}  // namespace tolvane::shell
