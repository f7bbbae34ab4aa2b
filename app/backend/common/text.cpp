/*
 * Converts, trims, quotes and encodes text held as UTF-8 bytes. Work that depends on characters
 * decodes to code points with the strict utf8_to_utf32, examines those, and encodes the result
 * again. Where decoding throws, trimming and quoting fall back to working on bytes rather than
 * failing. The extension, lower-casing and percent functions work on bytes throughout and accept
 * text in whatever encoding.
 */
#include "backend/common/text.h"

#include <cstdio>
#include <stdexcept>

namespace tolvane {
namespace {

bool needs_escape(char32_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
        return true;
    }
    // Separators and invisible format characters would hide in a log line.
    return (c != U' ' && is_whitespace(c)) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) ||
           c == 0xFEFF;
}

void append_escape(char32_t c, std::string& out) {
    // clang-format off
    switch (c) {
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\t': out += "\\t"; return;
        default: break;
    }
    // clang-format on
    char buffer[16];
    if (c <= 0xFF) {
        std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
    } else {
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
    }
    out += buffer;
}

}  // namespace

// Zero-width characters such as U+200B are not white space here, so trimming keeps them;
// needs_escape lists them separately for that reason.
bool is_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t c = 0;
        // The smallest code point that needs this many bytes. It exposes overlong forms: C0 AF
        // decodes to 0x2F, which is below 0x80 and is refused.
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        } else {
            throw std::invalid_argument("invalid UTF-8 text");
        }
        // A sequence cut off by the end of the text is refused here, before the loop below could
        // read past it.
        if (i + length > text.size()) {
            throw std::invalid_argument("invalid UTF-8 text");
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                throw std::invalid_argument("invalid UTF-8 text");
            }
            // Each continuation byte adds six bits: E3 80 81 goes from 0x3 to 0xC0 to 0x3001.
            c = (c << 6) | (next & 0x3F);
        }
        // Lead bytes F5 to F7 pass the mask above but give values beyond 0x10FFFF, so they are
        // caught here, as are the surrogates.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            throw std::invalid_argument("invalid UTF-8 text");
        }
        out += c;
        i += length;
    }
    return out;
}

bool is_utf8(std::string_view text) {
    try {
        utf8_to_utf32(text);
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

// Does not validate: a surrogate or a value above 0x10FFFF would be written out as bytes that
// utf8_to_utf32 refuses, so callers must pass valid code points.
std::string utf32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string trim_whitespace(std::string_view text) {
    std::u32string wide;
    try {
        wide = utf8_to_utf32(text);
    } catch (const std::invalid_argument&) {
        // Not UTF-8: trim the ASCII white space only.
        size_t begin = 0;
        size_t end = text.size();
        while (begin < end && is_whitespace(static_cast<unsigned char>(text[begin]))) ++begin;
        while (end > begin && is_whitespace(static_cast<unsigned char>(text[end - 1]))) --end;
        return std::string(text.substr(begin, end - begin));
    }
    size_t begin = 0;
    size_t end = wide.size();
    while (begin < end && is_whitespace(wide[begin])) ++begin;
    while (end > begin && is_whitespace(wide[end - 1])) --end;
    // Text of nothing but white space leaves begin equal to end and yields an empty string.
    return utf32_to_utf8(std::u32string_view(wide).substr(begin, end - begin));
}

std::string quoted_form(std::string_view text) {
    std::u32string wide;
    try {
        wide = utf8_to_utf32(text);
    } catch (const std::invalid_argument&) {
        for (unsigned char byte : text) wide += byte;  // show stray bytes as \xNN below
    }
    const bool has_single = wide.find(U'\'') != std::u32string::npos;
    const bool has_double = wide.find(U'"') != std::u32string::npos;
    // Double quotes are used only when that avoids escaping: it's becomes "it's". With both kinds
    // present, single quotes win and the inner single ones get a backslash, so a'b"c becomes
    // 'a\'b"c'.
    const char32_t quote = (has_single && !has_double) ? U'"' : U'\'';
    std::string out(1, static_cast<char>(quote));
    for (char32_t c : wide) {
        if (c == U'\\' || c == quote) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (needs_escape(c)) {
            append_escape(c, out);
        } else {
            out += utf32_to_utf8(std::u32string_view(&c, 1));
        }
    }
    out += static_cast<char>(quote);
    return out;
}

// The result includes the dot: "a.tar.gz" gives ".gz". A name whose last dot comes first or last,
// such as ".config" or "map.", has no extension, so without_last_extension returns it whole.
std::string last_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return std::string(name.substr(dot));
}

std::string without_last_extension(std::string_view name) {
    return std::string(name.substr(0, name.size() - last_extension(name).size()));
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so they never fall in this
        // range and pass through intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string percent_encoded(std::string_view text) {
    constexpr const char* HEX_DIGITS = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (is_unreserved(c)) {
            out += c;
        } else {
            // A plain char may be negative, and shifting it would give a negative index into the
            // digits.
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += HEX_DIGITS[byte >> 4];
            out += HEX_DIGITS[byte & 0x0F];
        }
    }
    return out;
}

// Gives no value if a % lacks two hex digits after it. A plus sign stays a plus, and the decoded
// bytes are not checked to be UTF-8; a caller that needs that can use is_utf8.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // In "%4" the test is 0 + 2 >= 2, so it is refused; "%41" passes and gives 4 * 16 + 1 =
        // 65, the letter A.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex_digit_value(text[i + 1]);
        const int low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment steps past the percent sign.
        i += 2;
    }
    return decoded;
}

}  // namespace tolvane
