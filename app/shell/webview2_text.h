#pragma once
// Text at the border of the Windows API: UTF-8 inside the program, UTF-16 outside.

#include <objbase.h>
#include <windows.h>

#include <string>
#include <string_view>

namespace tolvane::shell::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an HRESULT with its code, e.g. "找不到文件。 (0x80070002)".
std::string hresult_text(HRESULT result);

// Frees a string that COM handed over with CoTaskMemAlloc.
struct CoTaskText {
    LPWSTR text = nullptr;
    CoTaskText() = default;
    CoTaskText(const CoTaskText&) = delete;
    CoTaskText& operator=(const CoTaskText&) = delete;
    ~CoTaskText() { CoTaskMemFree(text); }
    LPWSTR* put() { return &text; }
    std::string utf8() const { return text ? narrow(text) : std::string(); }
};

}  // namespace tolvane::shell::win32
