#pragma once
// One page call, from the text the page posts to the reply text it gets back; the
// same for every engine.

#include <functional>
#include <optional>
#include <string>

#include "backend/common/json.h"

namespace tolvane::shell {

// Runs one page call on a worker thread: method name and positional arguments in,
// the JSON result out; what it throws reaches the page as a rejected promise.
using PageCallHandler = std::function<Json(const std::string& method, const Json& args)>;

struct PageCall {
    std::string method;
    Json args;  // always an array
};

// The reply to a call that is not {"method": text, "args": array}.
inline constexpr const char* INVALID_CALL_ERROR = "无效的接口调用";

// The call in the posted text, or nothing when it is not a well-formed call.
std::optional<PageCall> parse_page_call(const std::string& text);

// Reply text for the page: {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
std::string reply_envelope(bool ok, const Json& payload);

// Runs the call through `handler` and gives the reply text; never throws.
std::string answer_page_call(const PageCallHandler& handler, const PageCall& call);

}  // namespace tolvane::shell
