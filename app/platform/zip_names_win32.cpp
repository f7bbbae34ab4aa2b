// Legacy ZIP member names in the system's OEM code page, the one that archivers on
// Windows write names in when they leave out the UTF-8 flag.
#include <system_error>

#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

std::vector<std::string> legacy_zip_names_to_utf8(const std::vector<std::string>& names) {
    std::vector<std::string> decoded;
    if (names.empty()) {
        return decoded;
    }
    decoded.reserve(names.size());
    const UINT code_page = win32::system_oem_code_page();
    for (const std::string& name : names) {
        try {
            decoded.push_back(win32::code_page_to_utf8(code_page, name));
        } catch (const std::system_error&) {
            decoded.push_back(REPLACEMENT);
        }
    }
    return decoded;
}

}  // namespace tolvane::platform
