#include <windows.h>
// The headers below need windows.h first.
#include <shellapi.h>

#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {

constexpr const wchar_t* CONTENT_TYPE_VALUE = L"Content Type";
// ShellExecuteW reports success with a value above this.
constexpr INT_PTR SHELL_EXECUTE_FAILED_MAX = 32;

bool is_plain_extension(std::string_view extension) {
    return extension.size() > 1 && extension.front() == '.' &&
           extension.find_first_of("\\/*?") == std::string_view::npos;
}

}  // namespace

bool open_in_browser(const std::string& url) {
    const std::wstring wide = win32::to_wide(url);
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > SHELL_EXECUTE_FAILED_MAX;
}

std::string mime_type_for_extension(const std::string& extension) {
    // Only ".ext" itself: anything else would name another key of the registry.
    if (!is_plain_extension(extension)) {
        return {};
    }
    std::wstring key;
    try {
        key = win32::to_wide(extension);
    } catch (const std::system_error&) {
        return {};
    }
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), CONTENT_TYPE_VALUE, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), CONTENT_TYPE_VALUE, RRF_RT_REG_SZ, nullptr, value.data(),
                       &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return win32::to_utf8(value);
}

}  // namespace tolvane::platform
