#pragma once
// Scripts for a page that cannot take them yet; the same for every engine.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace tolvane::shell {

// Scripts wait here, MAX_QUEUED_SCRIPTS at most, while no page is ready; beyond that
// the oldest are dropped, like events sent to a page that is not there.
class PageScriptQueue {
public:
    static constexpr size_t MAX_QUEUED_SCRIPTS = 1000;

    void keep(std::string script);
    // Hands the kept scripts to `run` in order for as long as `page_ready` holds: a
    // script may take the page away, and the rest then wait for the next one.
    void flush(const std::function<bool()>& page_ready, const std::function<void(const std::string&)>& run);
    void clear() { _scripts.clear(); }
    size_t size() const { return _scripts.size(); }

private:
    std::deque<std::string> _scripts;
};

}  // namespace tolvane::shell
