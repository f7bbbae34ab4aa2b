#pragma once
// The page in the window, the same for every engine: its address and origin, whether
// it can take scripts, what happens when its process dies, where it may go, and the
// messages and calls it sends. An engine passes its events in and offers the few
// things the host asks of it (PageEngine); everything here runs on the GUI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/page_calls.h"
#include "shell/page_crash_policy.h"
#include "shell/page_document.h"
#include "shell/page_script_queue.h"

namespace tolvane::shell {

class WorkerPool;

// What the host asks of the engine that shows the page.
class PageEngine {
public:
    virtual ~PageEngine() = default;
    virtual void load(const std::string& address) = 0;
    // Runs a script in the page without waiting for its result.
    virtual void evaluate(const std::string& script) = 0;
    virtual void reload() = 0;
};

// Settles one page call in the page that made it, with the reply envelope's text.
using PageReply = std::function<void(const std::string& envelope)>;

struct PageHostHooks {
    std::function<void()> drag_requested;                   // a press on a drag region
    std::function<void(const std::string&)> engine_failed;  // the page's process gone before any page loaded
};

// Where page calls run, and how their replies get back onto the GUI thread.
struct PageCallThreads {
    std::function<void(std::function<void()>)> run_call;
    std::function<void(std::function<void()>)> to_gui;

    // The window's workers, and GuiDispatcher::post.
    static PageCallThreads of(std::shared_ptr<WorkerPool> workers);
};

class PageHost {
public:
    using Clock = PageCrashPolicy::Clock;

    PageHost(PageEngine& engine, std::string address, PageCallHandler call_page, PageCallThreads threads,
             PageHostHooks hooks, std::function<Clock::time_point()> now = Clock::now);
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    const std::string& address() const { return _address; }
    const std::string& origin() const { return _origin; }
    bool ready() const { return _document.ready(); }
    // The page's process is gone and no reload is coming: nothing in the page can
    // answer any more.
    bool page_lost() const { return _page_lost; }
    size_t queued_scripts() const { return _queued_scripts.size(); }

    void load();
    // Runs the script in the page, or keeps it for the next page to be ready.
    void run_script(const std::string& script);

    // --- what the engine reports ---
    // Whether the view may go to `address`; a refusal is logged.
    bool allow_navigation(const std::string& address) const;
    void refuse_new_window(const std::string& address) const;
    // Whether a message posted from a document at `address` comes from the page.
    bool from_page(const std::string& address) const;

    // A top-level navigation the host let through began.
    void load_started(std::uint64_t navigation);
    // A new document replaced the old one.
    void document_replaced();
    void load_finished(std::uint64_t navigation, bool succeeded);
    // The page's process ended; `why` is the engine's own words for it.
    void process_gone(ProcessEnd end, const std::string& why);

    // The user dropped these files onto the page. They wait for the page's call,
    // which its own drop handler makes; a later drop or a new page replaces them.
    void files_dropped(std::vector<std::string> paths);

    void shell_message(const std::string& message);
    // The call's reply goes to `reply` on the GUI thread, unless its page was
    // replaced meanwhile.
    void page_call(const std::string& text, PageReply reply);

    // The files of the last drop, handed out once.
    std::vector<std::string> take_dropped_files();

    // The engine starts anew: no page has loaded and the crash allowance is whole.
    void restart();
    // The engine is gone: no page can take scripts, and the kept ones are dropped.
    void engine_gone();

private:
    void flush_queued_scripts();

    PageEngine& _engine;
    std::string _address;
    std::string _origin;
    PageCallHandler _call_page;
    PageCallThreads _threads;
    PageHostHooks _hooks;
    std::function<Clock::time_point()> _now;

    PageDocument _document;
    PageCrashPolicy _crash_policy;
    PageScriptQueue _queued_scripts;
    std::vector<std::string> _dropped_files;
    bool _any_page_loaded = false;
    bool _page_lost = false;
    bool _first_paint_logged = false;
    // Replies under way look at it once back on the GUI thread; it goes with the host.
    std::shared_ptr<PageHost*> _alive = std::make_shared<PageHost*>(this);
};

}  // namespace tolvane::shell
