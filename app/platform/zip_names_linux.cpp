// Legacy ZIP member names through glibc's iconv.
#include <iconv.h>

#include <cerrno>
#include <optional>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {

constexpr const char* CHINESE_CODE_PAGE = "GB18030";  // a superset of GBK (code page 936)
constexpr const char* ZIP_DEFAULT_CODE_PAGE = "CP437";
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t OUTPUT_PIECE = 256;

class Converter {
public:
    explicit Converter(const char* from) : _handle(::iconv_open("UTF-8", from)) {}
    ~Converter() {
        if (usable()) {
            ::iconv_close(_handle);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool usable() const { return _handle != reinterpret_cast<iconv_t>(-1); }

    // `text` as UTF-8; absent when a byte sequence is not of the code page, unless
    // `replace` puts U+FFFD in its place.
    std::optional<std::string> convert(const std::string& text, bool replace) {
        if (!usable()) {
            return std::nullopt;
        }
        ::iconv(_handle, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
        std::string out;
        char* in = const_cast<char*>(text.data());
        size_t in_left = text.size();
        char piece[OUTPUT_PIECE];
        while (in_left > 0) {
            char* next = piece;
            size_t out_left = sizeof piece;
            const size_t result = ::iconv(_handle, &in, &in_left, &next, &out_left);
            out.append(piece, static_cast<size_t>(next - piece));
            if (result != static_cast<size_t>(-1) || errno == E2BIG) {
                continue;
            }
            if (!replace) {
                return std::nullopt;  // EILSEQ, or EINVAL for a sequence cut off at the end
            }
            out += REPLACEMENT;
            ++in;
            --in_left;
        }
        return out;
    }

private:
    iconv_t _handle;
};

}  // namespace

std::vector<std::string> legacy_zip_names_to_utf8(const std::vector<std::string>& names) {
    std::vector<std::string> decoded;
    decoded.reserve(names.size());
    Converter chinese(CHINESE_CODE_PAGE);
    for (const std::string& name : names) {
        auto text = chinese.convert(name, false);
        if (!text) {
            break;
        }
        decoded.push_back(std::move(*text));
    }
    if (decoded.size() == names.size()) {
        return decoded;
    }
    decoded.clear();
    Converter western(ZIP_DEFAULT_CODE_PAGE);
    for (const std::string& name : names) {
        auto text = western.convert(name, true);
        decoded.push_back(text ? std::move(*text) : std::string(REPLACEMENT));
    }
    return decoded;
}

}  // namespace tolvane::platform
