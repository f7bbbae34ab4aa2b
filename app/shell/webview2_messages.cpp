#include "shell/webview2_messages.h"

#include "shell/page_navigation.h"

#include "backend/common/text.h"

namespace tolvane::shell::webview2 {
namespace {

// Page numbers are JavaScript numbers: integers up to 2^53 survive the trip.
constexpr std::uint64_t MAX_CALL_ID = std::uint64_t{1} << 53;

}  // namespace

// Replies to calls of an earlier page never reach a later one: the shell drops them
// when the page navigates, and each page starts its own numbering.
const char* const POST_CALL_SCRIPT = R"JS((() => {
  const webview = window.chrome.webview;
  const pending = new Map();
  let nextId = 1;
  webview.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.data); } catch { return; }
    if (!reply || !pending.has(reply.id) || typeof reply.envelope !== 'string') return;
    const settle = pending.get(reply.id);
    pending.delete(reply.id);
    settle(reply.envelope);
  });
  return (call) => new Promise((settle) => {
    const id = nextId++;
    pending.set(id, settle);
    try {
      webview.postMessage(JSON.stringify({ kind: 'call', id, call }));
    } catch (error) {
      pending.delete(id);
      throw error;
    }
  });
})())JS";

const char* const POST_MESSAGE_SCRIPT =
    "((message) => window.chrome.webview.postMessage(JSON.stringify({ kind: 'shell', message })))";

// Taken at document start, before the page's own scripts: the listener on the window
// in its capture phase runs before any handler of the page.
const char* const DROP_SCRIPT = R"JS((() => {
  const webview = window.chrome.webview;
  const post = webview.postMessageWithAdditionalObjects.bind(webview);
  window.addEventListener('drop', (event) => {
    const files = event.dataTransfer ? event.dataTransfer.files : null;
    if (files && files.length > 0) post(JSON.stringify({ kind: 'drop' }), files);
  }, true);
})();)JS";

PostedMessage parse_posted_message(const std::string& text) {
    PostedMessage message;
    const Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("kind") || !parsed["kind"].is_string()) {
        return message;
    }
    const std::string kind = parsed["kind"].get<std::string>();
    if (kind == "drop") {
        message.kind = PostedMessage::Kind::drop;
    } else if (kind == "shell" && parsed.contains("message") && parsed["message"].is_string()) {
        message.kind = PostedMessage::Kind::shell;
        message.text = parsed["message"].get<std::string>();
    } else if (kind == "call" && parsed.contains("id") && parsed["id"].is_number_unsigned() &&
               parsed["id"].get<std::uint64_t>() > 0 && parsed["id"].get<std::uint64_t>() <= MAX_CALL_ID &&
               parsed.contains("call") && parsed["call"].is_string()) {
        message.kind = PostedMessage::Kind::call;
        message.id = parsed["id"].get<std::uint64_t>();
        message.text = parsed["call"].get<std::string>();
    }
    return message;
}

std::string reply_text(std::uint64_t id, const std::string& envelope) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["envelope"] = envelope;
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> page_request_path(const std::string& address) {
    if (origin_of(address) != PAGE_ORIGIN) {
        return std::nullopt;
    }
    const size_t path_start = address.find_first_of("/?#", address.find("://") + 3);
    if (path_start == std::string::npos) {
        return "/";
    }
    const std::string path = address.substr(path_start, address.find_first_of("?#", path_start) - path_start);
    return path.empty() ? "/" : path;
}

}  // namespace tolvane::shell::webview2
