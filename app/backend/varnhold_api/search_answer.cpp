/*
 * Turns the search site's raw reply into a JSON array of items and prepares the keyword for a
 * request. The reply passes through a fixed order of gates: first character, nesting depth, parse,
 * success code, then the "data" array. A reply that is no JSON or holds no item list yields an
 * empty array, while broken JSON, excessive depth or a failing code throws VarnholdAPIError. The
 * text helpers work on unchecked bytes, so error messages can quote a malformed body.
 */
#include "backend/varnhold_api/search_answer.h"

#include <algorithm>
#include <stdexcept>

#include "backend/common/text.h"
#include "backend/logger/logger.h"
#include "backend/varnhold_api/varnhold_api.h"

namespace tolvane {
namespace {

constexpr int SUCCESS_CODE = 200;
constexpr const char* REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `text[i]`, or 0 when it is malformed.
size_t utf8_sequence_length(std::string_view text, size_t i) {
    // A stray continuation byte (0x80 to 0xBF), 0xC0, 0xC1 and anything above 0xF4 can't start a
    // sequence, so they give 0.
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    // substr would silently shorten a sequence cut off at the end: 0xE4 as the last byte needs
    // three bytes and gives 0 here.
    if (i + length > text.size()) {
        return 0;
    }
    try {
        utf8_to_utf32(text.substr(i, length));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    return length;
}

// Leading white space of the body as text (the 29 white-space code points).
std::string_view without_leading_whitespace(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = utf8_sequence_length(text, i);
        // The zero test must come first, because utf8_to_utf32 throws on malformed bytes.
        if (length == 0 || !is_whitespace(utf8_to_utf32(text.substr(i, length))[0])) {
            break;
        }
        i += length;
    }
    return text.substr(i);
}

// Nesting depth of a JSON text, counting brackets outside strings.
size_t nesting_depth(std::string_view text) {
    // Runs before the parse, so the text may be malformed. [[1],[2]] gives 2 and {"a":"[["} gives
    // 1; a surplus closing bracket is ignored, since the unsigned depth would wrap below zero.
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Accepts 200 and 200.0, but not the string "200" or a missing code. Each number is read in its
// stored type: narrowed to a 32-bit int, 4294967496 would pass as 200.
bool is_success_code(const Json& answer) {
    const auto code = answer.find("code");
    if (code == answer.end() || !code->is_number()) {
        return false;
    }
    if (code->is_number_float()) {
        return code->get<double>() == SUCCESS_CODE;
    }
    if (code->is_number_unsigned()) {
        return code->get<unsigned long long>() == SUCCESS_CODE;
    }
    return code->get<long long>() == SUCCESS_CODE;
}

}  // namespace

std::string effective_keyword(const Json& keyword) {
    if (!keyword.is_null() && !keyword.is_string()) {
        throw std::invalid_argument("keyword 必须是文本");
    }
    const std::string trimmed = keyword.is_string() ? trim_whitespace(keyword.get<std::string>()) : "";
    return trimmed.empty() ? FALLBACK_KEYWORD : trimmed;
}

std::string body_excerpt(std::string_view text, size_t max_chars) {
    std::string out;
    size_t i = 0;
    // Counts characters, not bytes; each malformed byte uses up one and becomes U+FFFD, so the
    // result is valid UTF-8.
    for (size_t chars = 0; chars < max_chars && i < text.size(); ++chars) {
        const size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            i += 1;
        } else if (text[i] == '\n') {
            out += ' ';
            i += 1;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string plain_text(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return "None";
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    // The replace handler keeps dump from throwing on invalid UTF-8 while an error message is
    // being built.
    return found->dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json items_from_body(const std::string& body) {
    const std::string_view start = without_leading_whitespace(body);
    if (start.empty() || (start.front() != '{' && start.front() != '[')) {
        logger::channel(logger::SEARCH_CHANNEL)->debug("varnhold 返回非 JSON（空结果页），已降级为空列表");
        return Json::array();
    }
    // A depth of exactly MAX_JSON_DEPTH still passes; anything deeper is refused before a Json
    // tree is built.
    if (nesting_depth(start) > MAX_JSON_DEPTH) {
        throw VarnholdAPIError("响应 JSON 嵌套过深（超过 " + std::to_string(MAX_JSON_DEPTH) + " 层）");
    }
    Json answer;
    try {
        answer = Json::parse(body);
    } catch (const Json::exception&) {
        throw VarnholdAPIError("响应不是合法 JSON：" + body_excerpt(body));
    }
    if (!answer.is_object()) {
        return Json::array();
    }
    if (!is_success_code(answer)) {
        throw VarnholdAPIError("API 返回错误：code=" + plain_text(answer, "code") +
                               " message=" + plain_text(answer, "message"));
    }
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_array()) {
        return Json::array();
    }
    return std::move(*data);
}

}  // namespace tolvane
