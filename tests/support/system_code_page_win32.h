#pragma once
// Names a code page as the system's OEM code page while it lives, as a Chinese
// Windows does ("936"), and puts the old value back afterwards.

#include <windows.h>

#include <string>

#include "platform/text_win32.h"

namespace tolvane::testing {

class SystemOemCodePage {
public:
    // Tests run side by side in one prefix and share its registry: one code page at a
    // time, taken in turn across processes. A turn left by a test that died passes on.
    explicit SystemOemCodePage(const std::wstring& code_page)
        : _turn(::CreateMutexW(nullptr, FALSE, L"tolvane-tests-oem-code-page")) {
        if (_turn) {
            ::WaitForSingleObject(_turn, TURN_BOUND_MS);
        }
        wchar_t old[16] = {};
        DWORD size = sizeof old;
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, platform::win32::OEM_CODE_PAGE_KEY, L"OEMCP", RRF_RT_REG_SZ, nullptr,
                           old, &size) == ERROR_SUCCESS) {
            _old = old;
        }
        set(code_page);
    }
    ~SystemOemCodePage() {
        set(_old);
        if (_turn) {
            ::ReleaseMutex(_turn);
            ::CloseHandle(_turn);
        }
    }
    SystemOemCodePage(const SystemOemCodePage&) = delete;
    SystemOemCodePage& operator=(const SystemOemCodePage&) = delete;

private:
    static void set(const std::wstring& value) {
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, platform::win32::OEM_CODE_PAGE_KEY, L"OEMCP", REG_SZ, value.c_str(),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    // Longer than any test that holds it takes; past it the test goes on regardless.
    static constexpr DWORD TURN_BOUND_MS = 120000;

    HANDLE _turn;
    std::wstring _old;
};

}  // namespace tolvane::testing
