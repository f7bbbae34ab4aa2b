#pragma once
// Rules that turn the site's answer body into result items. No network here.

#include <string>
#include <string_view>

#include "backend/common/json.h"

namespace tolvane {

inline constexpr const char* FALLBACK_KEYWORD = "%";
inline constexpr size_t EXCERPT_CHARS = 200;
// Deeper answers are refused: copying or writing them out again would recurse that deep.
inline constexpr size_t MAX_JSON_DEPTH = 256;

// The keyword sent to the site: trimmed of white space, "%" (match all) when nothing is left.
// Null counts as empty; any other non-text throws std::invalid_argument.
std::string effective_keyword(const Json& keyword);

// The result items in an answer body. Throws VarnholdAPIError with the user's message.
Json items_from_body(const std::string& body);

// The first `max_chars` code points of `text`, each line feed as a space; bytes that
// are not UTF-8 become U+FFFD so the excerpt is always valid text.
std::string body_excerpt(std::string_view text, size_t max_chars = EXCERPT_CHARS);

// A "code" or "message" member written for the error text: text as it is, a whole
// number in decimal, missing or null as "None", anything else as JSON.
std::string plain_text(const Json& object, const char* key);

}  // namespace tolvane
