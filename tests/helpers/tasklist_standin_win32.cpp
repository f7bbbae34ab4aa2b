// A stand-in for tasklist (Wine's prints nothing): with "/FO CSV /NH" it prints one
// line per process, "image","pid","Console","1","0 K", in the OEM code page.
// With TOLVANE_TASKLIST_HANG set it starts a copy of itself that holds the output
// pipe open, and then never ends: the case of a command that must be cut off.
// With TOLVANE_TASKLIST_DELAY_MS set it answers that many milliseconds late: a slow
// system command that is still running when the launcher ends.
#include <windows.h>
// The header below needs windows.h first.
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

constexpr const wchar_t* HANG_VARIABLE = L"TOLVANE_TASKLIST_HANG";
constexpr const wchar_t* DELAY_VARIABLE = L"TOLVANE_TASKLIST_DELAY_MS";
constexpr const wchar_t* HOLD_ARGUMENT = L"--hold";

std::string oem(const std::wstring& wide) {
    const int length =
        ::WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                          nullptr);
    return text;
}

void hang() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command_line = L"\"" + std::wstring(self) + L"\" " + HOLD_ARGUMENT;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
    }
    ::Sleep(INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) == HOLD_ARGUMENT) {
        ::Sleep(INFINITE);
    }
    if (::GetEnvironmentVariableW(HANG_VARIABLE, nullptr, 0) > 0) {
        hang();
    }
    wchar_t delay[16] = {};
    if (::GetEnvironmentVariableW(DELAY_VARIABLE, delay, 16) > 0) {
        ::Sleep(static_cast<DWORD>(_wtoi(delay)));
    }
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 1;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        const std::wstring line = L"\"" + std::wstring(entry.szExeFile) + L"\",\"" +
                                  std::to_wstring(entry.th32ProcessID) + L"\",\"Console\",\"1\",\"0 K\"\r\n";
        const std::string bytes = oem(line);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    ::CloseHandle(snapshot);
    return 0;
}
