#pragma once
// How the page and the WebView2 shell talk: chrome.webview.postMessage one way,
// PostWebMessageAsString the other. A page call carries a number so that its reply
// can find the promise waiting for it. No engine calls here.

#include <cstdint>
#include <optional>
#include <string>

#include "backend/common/json.h"

namespace tolvane::shell::webview2 {

// Where a page file is served from inside the web view: a host that no network
// resolves, answered by the shell from the page folder.
inline constexpr const char* PAGE_ORIGIN = "https://app.tolvane.invalid";

// The request path ("/assets/app.js", still percent-encoded) of an address under
// PAGE_ORIGIN, without query or fragment; nothing for an address elsewhere.
std::optional<std::string> page_request_path(const std::string& address);

// Script expression for the page-API script: a function that posts a call's JSON
// text and returns a promise of the reply envelope's text.
extern const char* const POST_CALL_SCRIPT;
// Script expression for the shell script: a function that posts a shell message.
extern const char* const POST_MESSAGE_SCRIPT;
// Run at document start: a drop of files onto the page posts {"kind": "drop"} with
// the dropped files as the message's additional objects, ahead of anything the
// page's own drop handlers post.
extern const char* const DROP_SCRIPT;

// A message the page posted: {"kind": "call", "id": n, "call": "..."},
// {"kind": "shell", "message": "..."} or {"kind": "drop"}.
struct PostedMessage {
    enum class Kind { call, shell, drop, invalid };
    Kind kind = Kind::invalid;
    std::uint64_t id = 0;  // calls only
    std::string text;      // the call's JSON text, or the shell message
};

PostedMessage parse_posted_message(const std::string& text);

// What the shell posts back for call `id`: {"id": n, "envelope": "..."}.
std::string reply_text(std::uint64_t id, const std::string& envelope);

}  // namespace tolvane::shell::webview2
