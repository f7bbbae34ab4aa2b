/*
 * Converts between UTF-8, UTF-16 and Windows code pages, and turns Win32 error codes into readable
 * exceptions. Legacy text goes through UTF-16 on its way to UTF-8, with decode() serving both the
 * strict to_wide() and the lenient code_page_to_utf8(). Failed conversions throw std::system_error
 * with win32_category(), whose messages come from system_message() and so pass through to_utf8()
 * themselves.
 */
#include "platform/text_win32.h"

#include <cwchar>

#include "platform/platform.h"

namespace tolvane::platform::win32 {
namespace {

std::wstring decode(UINT code_page, DWORD flags, std::string_view text) {
    // MultiByteToWideChar treats an input length of 0 as an error, so empty text would otherwise
    // throw.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures. Because the input length is explicit, no terminator is
    // expected or counted.
    const int length = ::MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
    if (length <= 0) {
        throw std::system_error(static_cast<int>(::GetLastError()), win32_category(), "text conversion");
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), length);
    return wide;
}

class Win32Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override { return system_message(static_cast<DWORD>(code)); }
};

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    return decode(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    // The count is in bytes, not characters: a lone L"é" has size 1 and gives length 2.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        throw std::system_error(static_cast<int>(::GetLastError()), win32_category(), "text conversion");
    }
    std::string utf8(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

UINT system_oem_code_page() {
    // CP_OEMCP and GetOEMCP answer for this process, which the manifest's UTF-8 code
    // page may have turned to 65001; console programs still write the system's own.
    wchar_t value[16] = {};
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, OEM_CODE_PAGE_KEY, L"OEMCP", RRF_RT_REG_SZ, nullptr, value, &size) ==
        ERROR_SUCCESS) {
        // Text without a leading number parses to 0 and falls through to GetOEMCP; "936" gives
        // 936.
        const unsigned long code_page = std::wcstoul(value, nullptr, 10);
        if (code_page != 0 && ::IsValidCodePage(static_cast<UINT>(code_page))) {
            return static_cast<UINT>(code_page);
        }
    }
    return ::GetOEMCP();
}

std::string oem_to_utf8(std::string_view oem) {
    return code_page_to_utf8(system_oem_code_page(), oem);
}

std::string code_page_to_utf8(UINT code_page, std::string_view text) {
    return to_utf8(decode(code_page, 0, text));
}

std::string system_message(DWORD error) {
    wchar_t* raw = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // Takes over the buffer before the checks, so it is freed on the early return too.
    const CHandle<wchar_t, ::LocalFree> buffer(raw);
    if (length == 0 || !buffer) {
        return "Windows error " + std::to_string(error);
    }
    std::wstring text(buffer.get(), length);
    // Strips from the end, so "Access denied.\r\n" becomes "Access denied.".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return to_utf8(text);
}

const std::error_category& win32_category() {
    // Error categories compare by address, so every caller must get this one object.
    static const Win32Category category;
    return category;
}

void throw_last_error(const std::string& what) {
    throw std::system_error(static_cast<int>(::GetLastError()), win32_category(), what);
}

}  // namespace tolvane::platform::win32
