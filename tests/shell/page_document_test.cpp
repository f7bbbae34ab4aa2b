// The page's document as the engine's navigation events arrive, in the orders the
// engine sends them: when it takes scripts, and when it is a new one whose calls are
// numbered anew.
#include <gtest/gtest.h>

#include <vector>

#include "shell/page_document.h"

namespace tolvane::testing {
namespace {

using shell::PageDocument;
using Ending = PageDocument::Ending;

struct Event {
    enum Kind { start, content, done, failed, crash } kind;
    std::uint64_t navigation = 0;
};

struct DocumentCase {
    const char* name;
    std::vector<Event> events;  // after the first page (navigation 1) has loaded
    bool ready;
    Ending last_ending;           // of the last done/failed event
    std::uint64_t new_documents;  // that replaced the first page
};

// Runs the first page's load, then `events`; returns the last ending seen.
Ending play(PageDocument& document, const std::vector<Event>& events) {
    document.navigation_started(1);
    document.content_loading();
    Ending last = document.navigation_completed(1, true);
    for (const auto& [kind, navigation] : events) {
        switch (kind) {
            case Event::start:
                document.navigation_started(navigation);
                break;
            case Event::content:
                document.content_loading();
                break;
            case Event::done:
            case Event::failed:
                last = document.navigation_completed(navigation, kind == Event::done);
                break;
            case Event::crash:
                document.lost();
                break;
        }
    }
    return last;
}

TEST(PageDocument, IsReadyOnceTheLatestNavigationEndsAndNewOnlyWhenReplaced) {
    const DocumentCase cases[] = {
        {"first page", {}, true, Ending::new_document, 0},
        {"reload", {{Event::start, 2}, {Event::content}, {Event::done, 2}}, true, Ending::new_document, 1},
        {"under way", {{Event::start, 2}}, false, Ending::new_document, 0},
        {"under way, new content", {{Event::start, 2}, {Event::content}}, false, Ending::new_document, 1},
        // Turned into a refused download, or stopped before any content came: the old
        // page stays, and so do the replies to its calls.
        {"cancelled before replacing", {{Event::start, 2}, {Event::failed, 2}}, true, Ending::same_document, 0},
        // An error page, or a page stopped while it loaded.
        {"failed after replacing",
         {{Event::start, 2}, {Event::content}, {Event::failed, 2}},
         true,
         Ending::new_document,
         1},
        {"a new page that never announced itself",
         {{Event::start, 2}, {Event::done, 2}},
         true,
         Ending::new_document,
         1},
        {"superseded", {{Event::start, 2}, {Event::start, 3}, {Event::failed, 2}}, false, Ending::ignored, 0},
        {"superseded, then the later one ends",
         {{Event::start, 2}, {Event::start, 3}, {Event::failed, 2}, {Event::content}, {Event::done, 3}},
         true,
         Ending::new_document,
         1},
        {"superseded, then the later one is cancelled",
         {{Event::start, 2}, {Event::start, 3}, {Event::failed, 2}, {Event::failed, 3}},
         true,
         Ending::same_document,
         0},
        // The shell's own refusal never starts here; its cancelled end changes nothing.
        {"refused by the shell", {{Event::failed, 7}}, true, Ending::ignored, 0},
        {"refused by the shell while another is under way",
         {{Event::start, 2}, {Event::failed, 7}},
         false,
         Ending::ignored,
         0},
        {"render process gone", {{Event::crash}}, false, Ending::new_document, 0},
        {"render process gone mid-navigation",
         {{Event::start, 2}, {Event::crash}, {Event::failed, 2}},
         false,
         Ending::ignored,
         0},
        {"reloaded after the crash",
         {{Event::crash}, {Event::start, 2}, {Event::content}, {Event::done, 2}},
         true,
         Ending::new_document,
         1},
        {"two reloads",
         {{Event::start, 2}, {Event::content}, {Event::done, 2}, {Event::start, 3}, {Event::content}, {Event::done, 3}},
         true,
         Ending::new_document,
         2},
    };
    for (const auto& [name, events, ready, last_ending, new_documents] : cases) {
        PageDocument document;
        EXPECT_EQ(play(document, events), last_ending) << name;
        EXPECT_EQ(document.ready(), ready) << name;
        EXPECT_EQ(document.number(), 1 + new_documents) << name;
    }
}

TEST(PageDocument, WaitsForTheFirstPage) {
    PageDocument document;
    EXPECT_FALSE(document.ready());
    document.navigation_started(1);
    EXPECT_FALSE(document.ready());
}

}  // namespace
}  // namespace tolvane::testing
