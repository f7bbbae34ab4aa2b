#pragma once
// Text and error helpers shared by the Windows sources of the platform layer.
// Every Win32 call with text takes its UTF-16 ("W") form; the rest of the program
// speaks UTF-8.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/c_handle.h"

namespace tolvane::platform::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// Where Windows keeps the system's code pages (values ACP and OEMCP).
inline constexpr const wchar_t* OEM_CODE_PAGE_KEY = L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";

// The system's OEM code page (936 on Chinese Windows), whatever this process's
// own code pages are.
UINT system_oem_code_page();

// Text in the system's OEM code page (what tasklist and taskkill write) as UTF-8.
std::string oem_to_utf8(std::string_view oem);
// Text in `code_page` as UTF-8; bytes the code page does not take become U+FFFD.
std::string code_page_to_utf8(UINT code_page, std::string_view text);

// The system's description of a Win32 error code, as UTF-8 without a trailing
// line break.
std::string system_message(DWORD error);

// Win32 error codes with their system descriptions.
const std::error_category& win32_category();

[[noreturn]] void throw_last_error(const std::string& what);

// A kernel handle: null and INVALID_HANDLE_VALUE hold nothing.
struct KernelHandle {
    using Value = HANDLE;
    static HANDLE empty() { return nullptr; }
    static bool holds(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void release(HANDLE handle) { ::CloseHandle(handle); }
};

// Closes a kernel handle when it goes.
using Handle = UniqueHandle<KernelHandle>;

}  // namespace tolvane::platform::win32
