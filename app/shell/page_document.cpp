/*
 * Tracks the latest navigation by its id, and raises the document number once for each navigation
 * that brings a new document.
 */
#include "shell/page_document.h"

namespace tolvane::shell {

void PageDocument::navigation_started(std::uint64_t navigation) {
    _pending = navigation;
    _replaced = false;
    _ready = false;
}

void PageDocument::content_loading() {
    ++_number;
    _replaced = true;
}

PageDocument::Ending PageDocument::navigation_completed(std::uint64_t navigation, bool succeeded) {
    if (_pending != navigation) {
        return Ending::ignored;
    }
    _pending.reset();
    _ready = true;
    // Tested before succeeded: content_loading has already raised the number, so raising it again
    // here would count one document twice.
    if (_replaced) {
        return Ending::new_document;
    }
    if (succeeded) {
        ++_number;  // a new document that never announced itself
        return Ending::new_document;
    }
    return Ending::same_document;
}

void PageDocument::lost() {
    _pending.reset();
    _ready = false;
}

}  // namespace tolvane::shell
