/*
 * Turns an HRESULT into UTF-8 text: the system's message followed by the code, or the code alone
 * when there is no message.
 */
#include "shell/win32_text.h"

#include <cstdio>

namespace tolvane::shell::win32 {

std::string hresult_text(HRESULT result) {
    LPWSTR raw = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
    // FormatMessageW allocates the text with LocalAlloc, hence LocalFree; raw stays null when it
    // fails.
    const CHandle<wchar_t, LocalFree> buffer(raw);
    std::wstring message = length && buffer ? std::wstring(buffer.get(), length) : std::wstring();
    // System messages usually end in a line break.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return message.empty() ? std::string(code) : platform::win32::to_utf8(message) + " (" + code + ")";
}

}  // namespace tolvane::shell::win32
