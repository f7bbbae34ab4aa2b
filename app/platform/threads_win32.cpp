#include "platform/platform.h"
#include "platform/text_win32.h"

namespace tolvane::platform {
namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Present from Windows 10 1607 on; looked up so that older systems still start.
SetThreadDescriptionFunction set_thread_description() {
    static const auto function = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<SetThreadDescriptionFunction>(
                            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    return function;
}

}  // namespace

void name_current_thread(const std::string& name) {
    if (const auto describe = set_thread_description()) {
        try {
            describe(::GetCurrentThread(), win32::to_wide(name).c_str());
        } catch (const std::system_error&) {
            // A name that is not UTF-8 is only a debugging aid lost.
        }
    }
}

}  // namespace tolvane::platform
