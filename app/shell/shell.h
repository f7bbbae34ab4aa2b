#pragma once
// The window shell as start-up sees it. Each engine set under app/shell/ (gtk_* and
// webkit_* on Linux, win32_* and webview2_* on Windows) implements this interface and the two
// free functions at the end; CMake builds exactly one set, picked by target OS.
// Nothing here names a toolkit, so app/main.cpp includes only this header.
//
// What an engine set provides:
//  - prepare_process(): first thing in main, before any thread starts (environment
//    variables that the engine reads once).
//  - make_shell(): after logging is set up; routes the toolkit's own log messages
//    into our channels. Opens no window yet.
//  - Shell::create_window(): opens the connection to the window system and creates
//    the one main window (title "Tolvane Launcher", 900 x 600, frameless, resizable
//    from a 6-pixel band, dragged only by the page's drag-region class) with its page
//    API and page. The returned Window is what the Bridge drives; each of its methods
//    may be called from any thread.
//  - Shell::set_close_handler(): the handler is asked on the GUI thread at every close
//    attempt from the system and answers whether the window may close.
//  - Shell::run(engine): shows the window with the chosen engine and runs the event
//    loop until the window is gone. Throws EngineError when the engine cannot start;
//    the window is then gone and run() may be called again with the other engine.
//  - Shell::fallback_warning() / install_hint(): the engine set's own log texts for a
//    failed first engine and for both engines failing.
//  - Shell::shut_down(bound): after run() returned, waits at most `bound` for the
//    page-call workers to finish; true when they all did.
//  - show_start_message(text): a message box of its own, for a start that goes no
//    further and has no window (another launcher holds the folder but does not
//    answer).
//
// Shared pieces every engine set uses (engine-neutral files beside this one):
//  - page_host.h: the page as every engine hosts it (address and origin, readiness
//    and kept scripts, crash policy, navigation rule, shell messages, page calls);
//    each engine passes its events in and offers what the host asks of it;
//  - page_files.h: page location, the page's own scheme and the confinement rules for
//    serving its files and installed maps' previews;
//  - page_scripts.h: the script that publishes window.kel.api and the "kel:api-ready"
//    event, completed with the engine's message transport;
//  - page_calls.h: parsing one page call, running it and the reply envelope;
//  - page_crash_policy.h: when a page whose process died is reloaded, and when it is
//    given up;
//  - page_navigation.h: the page's origin and where the web view may go;
//  - window_frame.h: the window's title, size and the band that resizes it;
//  - page_document.h: which document the view holds and whether it takes scripts;
//  - page_script_queue.h: scripts kept while no page can take them;
//  - worker_pool.h: the threads that run page calls;
//  - gui_dispatcher.h: the one way onto the GUI thread (each set defines post()).

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "backend/common/json.h"
#include "shell/page_calls.h"
#include "shell/page_files.h"

namespace tolvane {
class Window;
}

namespace tolvane::shell {

// The two engines of a set: the usual one, and the one tried when it cannot start.
enum class Engine { primary, fallback };

// Whether the page can still answer a close attempt (call its close hook).
enum class PageState { answering, lost };

// Asked at every close attempt; true lets the window close, false keeps it open.
using CloseHandler = std::function<bool(PageState page)>;

// The engine, or the window system it needs, could not start; the text says why.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WindowContent {
    Json published_functions;   // [{"func": name, "params": [...]}, ...]
    PageCallHandler call_page;  // runs one page call on a worker thread
    PageLocation page;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Throws EngineError when the window system cannot be reached.
    virtual std::shared_ptr<Window> create_window(WindowContent content) = 0;
    virtual void set_close_handler(CloseHandler handler) = 0;
    // Throws EngineError when the engine cannot start.
    virtual void run(Engine engine) = 0;

    virtual std::string fallback_warning(const std::string& error) const = 0;
    virtual std::string install_hint() const = 0;

    virtual bool shut_down(std::chrono::milliseconds bound) = 0;
};

void prepare_process();
std::unique_ptr<Shell> make_shell();
// Returns when the user has closed the box; without a display the text goes to
// the standard error stream.
void show_start_message(const std::string& text);

}  // namespace tolvane::shell
