/*
 * Follows the page through its loads, crashes and calls, and turns the engine's events into orders
 * back to it. Load events move `_document`, whose readiness decides whether a script runs at once
 * or waits in the queue, and whose number ties a page call to the page that made it. A load that
 * ends without being ignored flushes the queue; a dead process leads to a reload, a lost page or
 * the engine_failed hook. Page calls leave through `_threads.run_call` and their replies return
 * through `_threads.to_gui`.
 */
#include "shell/page_host.h"

#include <utility>

#include "shell/gui_dispatcher.h"
#include "shell/page_navigation.h"
#include "shell/page_scripts.h"
#include "shell/shell_log.h"
#include "shell/worker_pool.h"

namespace tolvane::shell {

PageCallThreads PageCallThreads::of(std::shared_ptr<WorkerPool> workers) {
    return {[workers = std::move(workers)](std::function<void()> task) { workers->submit(std::move(task)); },
            [](std::function<void()> call) { GuiDispatcher::post(std::move(call)); }};
}

// `_origin` is read from the member `_address`, as the parameter is already moved from; this
// relies on `_address` being declared before `_origin`.
PageHost::PageHost(PageEngine& engine, std::string address, PageCallHandler call_page, PageCallThreads threads,
                   PageHostHooks hooks, std::function<Clock::time_point()> now)
    : _engine(engine),
      _address(std::move(address)),
      _origin(origin_of(_address)),
      _call_page(std::move(call_page)),
      _threads(std::move(threads)),
      _hooks(std::move(hooks)),
      _now(std::move(now)) {}

void PageHost::load() {
    shell_log()->debug("loading page {} ({:.3f} s after start)", _address, seconds_since_start());
    _engine.load(_address);
}

void PageHost::run_script(const std::string& script) {
    if (!_document.ready()) {
        _queued_scripts.keep(script);
        return;
    }
    _engine.evaluate(script);
}

void PageHost::flush_queued_scripts() {
    _queued_scripts.flush([this] { return _document.ready(); },
                          [this](const std::string& script) { _engine.evaluate(script); });
}

bool PageHost::allow_navigation(const std::string& address) const {
    if (allows_navigation(_origin, address)) {
        return true;
    }
    shell_log()->warn("已拒绝离开页面的导航：{}", address);
    return false;
}

void PageHost::refuse_new_window(const std::string& address) const {
    shell_log()->warn("已拒绝打开新窗口：{}", address);
}

bool PageHost::from_page(const std::string& address) const {
    return origin_of(address) == _origin;
}

// --- page loads ----------------------------------------------------------------

void PageHost::load_started(std::uint64_t navigation) {
    _document.navigation_started(navigation);
    _page_lost = false;
    shell_log()->debug("before_load event fired, page API injected at document start");
}

void PageHost::document_replaced() {
    _document.content_loading();
    _dropped_files.clear();  // dropped onto the page before
    shell_log()->debug("ready event fired");
}

void PageHost::load_finished(std::uint64_t navigation, bool succeeded) {
    switch (_document.navigation_completed(navigation, succeeded)) {
        case PageDocument::Ending::ignored:
            return;
        case PageDocument::Ending::same_document:
            // It was told of the API when it loaded; it only waited for what was queued.
            shell_log()->debug("navigation ended without a new page");
            break;
        case PageDocument::Ending::new_document:
            _any_page_loaded = true;
            _crash_policy.page_loaded(_now());
            // Goes out before the flush below, so the page is told of its API before any kept
            // script runs.
            _engine.evaluate(scripts::API_READY_SCRIPT);
            shell_log()->debug("loaded event fired ({:.3f} s after start)", seconds_since_start());
            break;
    }
    flush_queued_scripts();
}

void PageHost::process_gone(ProcessEnd end, const std::string& why) {
    _document.lost();
    // With no page loaded since construction or restart(), the crash policy is not asked and no
    // reload is tried: the hook alone learns of the failure.
    if (!_any_page_loaded) {
        if (_hooks.engine_failed) {
            _hooks.engine_failed(why);
        }
        return;
    }
    if (!_crash_policy.should_reload(end, _now())) {
        shell_log()->error("{}", why);
        // Stays set until load_started() or restart() clears it.
        _page_lost = true;
        return;
    }
    shell_log()->error("{}，重新加载页面", why);
    _engine.reload();
}

// Scripts already kept stay queued for the next page; only engine_gone() drops them.
void PageHost::restart() {
    _any_page_loaded = false;
    _page_lost = false;
    _crash_policy = {};
}

void PageHost::engine_gone() {
    _document.lost();  // its number goes on: replies still under way must not reach a later page
    _queued_scripts.clear();
}

// --- messages from the page --------------------------------------------------

void PageHost::shell_message(const std::string& message) {
    if (message == scripts::DRAG_MESSAGE) {
        if (_hooks.drag_requested) {
            _hooks.drag_requested();
        }
    } else if (message == scripts::PAINTED_MESSAGE && !_first_paint_logged) {
        // The shell script posts this once in every document it runs in; only the first paint
        // measures the start.
        _first_paint_logged = true;
        shell_log()->debug("first paint {:.3f} s after start", seconds_since_start());
    }
}

void PageHost::files_dropped(std::vector<std::string> paths) {
    shell_log()->debug("{} file(s) dropped onto the page", paths.size());
    _dropped_files = std::move(paths);
}

std::vector<std::string> PageHost::take_dropped_files() {
    // The exchange leaves a definitely empty list, so a second call before another drop returns
    // nothing.
    return std::exchange(_dropped_files, {});
}

void PageHost::page_call(const std::string& text, PageReply reply) {
    auto call = parse_page_call(text);
    if (!call) {
        reply(reply_envelope(false, INVALID_CALL_ERROR));
        return;
    }
    // The worker gets copies and moved values, never the host itself, which may be gone before the
    // call ends. The page's number is read now, on the GUI thread: if number 3 asks and
    // `_document` is at 4 when the answer comes back, the reply is dropped.
    _threads.run_call([alive = std::weak_ptr<PageHost*>(_alive), to_gui = _threads.to_gui, call_page = _call_page,
                       call = std::move(*call), page = _document.number(), reply = std::move(reply)]() mutable {
        std::string envelope = answer_page_call(call_page, call);
        // The reply moves into the GUI closure: whatever it holds is released on the GUI thread.
        to_gui([alive = std::move(alive), page, reply = std::move(reply), envelope = std::move(envelope)] {
            const auto host = alive.lock();
            // The page that asked is gone: its successor numbers its own calls.
            if (host && (*host)->_document.number() == page) {
                reply(envelope);
            }
        });
    });
}

}  // namespace tolvane::shell
