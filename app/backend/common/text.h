#pragma once
// Text rules shared by several modules. All text is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The byte-order mark that some editors put before UTF-8 text.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The 29 white-space code points: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_whitespace(char32_t c);

// Decodes UTF-8; throws std::invalid_argument for malformed input.
std::u32string utf8_to_utf32(std::string_view text);
std::string utf32_to_utf8(std::u32string_view text);
// True when `text` is well-formed UTF-8 (what utf8_to_utf32 takes).
bool is_utf8(std::string_view text);

// `text` without white space at either end.
std::string trim_whitespace(std::string_view text);

// The quoted form used in log lines: single quotes, or double quotes when the text
// holds a single quote and no double quote; backslashes, the enclosing quote and
// control characters written as backslash escapes.
std::string quoted_form(std::string_view text);

// The last extension of a file name, dot included: from the last dot, provided that
// dot is neither the first nor the last character; otherwise empty.
std::string last_extension(std::string_view name);
// The name without its last extension.
std::string without_last_extension(std::string_view name);

std::string to_lower_ascii(std::string_view text);

// `text` with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX, fit for one
// segment of an address path.
std::string percent_encoded(std::string_view text);
// The bytes that %XX escapes stand for; nothing for a broken escape.
std::optional<std::string> percent_decoded(std::string_view text);

}  // namespace tolvane
