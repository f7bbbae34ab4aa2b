#pragma once
// COM's text and errors as UTF-8; the crossing between UTF-8 and UTF-16 itself is the
// platform layer's.

#include <objbase.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "common/c_handle.h"
#include "platform/text_win32.h"

namespace tolvane::shell::win32 {

// The system's message for an HRESULT with its code, e.g. "找不到文件。 (0x80070002)".
std::string hresult_text(HRESULT result);

// A string that COM handed over with CoTaskMemAlloc, freed when it goes.
struct CoTaskText {
    CHandle<wchar_t, CoTaskMemFree> text;
    // For the out-parameter that receives it.
    OutParam<CHandle<wchar_t, CoTaskMemFree>> put() { return out_param(text); }
    std::string utf8() const { return text ? platform::win32::to_utf8(text.get()) : std::string(); }
};

}  // namespace tolvane::shell::win32
