/*
 * Turns posted text into a PageCall, runs it through the handler and wraps the result or the error
 * text in a JSON reply.
 */
#include "shell/page_calls.h"

namespace tolvane::shell {

std::optional<PageCall> parse_page_call(const std::string& text) {
    // With exceptions off, broken JSON gives a discarded value, which fails is_object below.
    const Json call = Json::parse(text, nullptr, false);
    // Each contains comes before its lookup, since operator[] on a const Json requires the key to
    // exist.
    if (!call.is_object() || !call.contains("method") || !call["method"].is_string() || !call.contains("args") ||
        !call["args"].is_array()) {
        return std::nullopt;
    }
    return PageCall{call["method"].get<std::string>(), call["args"]};
}

std::string reply_envelope(bool ok, const Json& payload) {
    Json envelope = Json::object();
    envelope["ok"] = ok;
    envelope[ok ? "value" : "error"] = payload;
    // Text from files or servers may hold broken UTF-8: it must not stop the reply.
    return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string answer_page_call(const PageCallHandler& handler, const PageCall& call) {
    try {
        return reply_envelope(true, handler(call.method, call.args));
    } catch (const std::exception& error) {
        return reply_envelope(false, error.what());
    } catch (...) {
        return reply_envelope(false, call.method + " 调用失败");
    }
}

}  // namespace tolvane::shell
