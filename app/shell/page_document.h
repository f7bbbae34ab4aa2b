#pragma once
// What the shell knows of the document in the web view, followed through the
// engine's navigation events: whether it can take scripts, and which one it is.
// No engine calls here.

#include <cstdint>
#include <optional>

namespace tolvane::shell {

// Scripts wait while a top-level navigation is under way: the document they would
// reach may be on its way out. Once the latest navigation has ended, whatever
// document the view holds is the one to talk to: a new one, or the old one when the
// navigation was cancelled or failed before replacing it (it became a refused
// download, say). Navigations that the shell refuses itself never start here, and
// the end of a navigation that a later one superseded changes nothing.
//
// Each document has a number, which changes only when a new document replaces the
// old one; a call's reply goes back only to the document that made the call, whose
// numbering of calls a later document starts anew.
class PageDocument {
public:
    enum class Ending {
        ignored,        // not the latest navigation
        new_document,   // the view holds a document that came since the navigation started
        same_document,  // the document from before the navigation is still there
    };

    // A top-level navigation the shell lets through (NavigationStarting).
    void navigation_started(std::uint64_t navigation);
    // A new document has replaced the old one (ContentLoading).
    void content_loading();
    // NavigationCompleted.
    Ending navigation_completed(std::uint64_t navigation, bool succeeded);
    // The document's render process is gone; only a new navigation brings one back.
    void lost();

    bool ready() const { return _ready; }
    std::uint64_t number() const { return _number; }

private:
    std::optional<std::uint64_t> _pending;
    bool _replaced = false;  // since the pending navigation started
    bool _ready = false;
    std::uint64_t _number = 0;
};

}  // namespace tolvane::shell
