#pragma once
// Scripts every shell puts into the pages it loads. The engine supplies only how a
// message reaches it (a script expression); what the page sees is the same.

#include <string>

#include "backend/common/json.h"

namespace tolvane::shell::scripts {

// Message channels between page and shell; both answer with a promise.
inline constexpr const char* CALL_CHANNEL = "kelCall";
inline constexpr const char* SHELL_CHANNEL = "kelShell";

// Shell messages sent by the shell script.
inline constexpr const char* DRAG_MESSAGE = "drag";
inline constexpr const char* PAINTED_MESSAGE = "painted";

inline constexpr const char* DRAG_REGION_CLASS = "kel-drag-region";

// Run after each page load, once window.kel.api is there.
inline constexpr const char* API_READY_SCRIPT = "window.dispatchEvent(new CustomEvent('kel:api-ready'));";

// Publishes window.kel.api: one function per entry of `functions`, returning a
// promise that resolves with the result or rejects with an Error carrying the
// message. `post_call` is a script expression for a function that takes the call's
// JSON text and returns a promise of the reply envelope's text.
std::string page_api_script(const Json& functions, const std::string& post_call);

// Moves the window from elements marked as drag region and reports the first paint.
// `post_message` is a script expression for a function that takes a message text.
std::string shell_script(const std::string& post_message);

}  // namespace tolvane::shell::scripts
