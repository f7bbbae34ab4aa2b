// A stand-in game: writes into "record" in its working folder how it was started
// (working folder, process id, the raw command line and the arguments that the C
// runtime made of it), then waits to be ended.
#include <windows.h>

#include <cstdlib>
#include <fstream>

#include "platform/platform.h"

namespace {

std::string utf8(const std::wstring& wide) {
    return tolvane::platform::path_to_utf8(std::filesystem::path(wide));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t folder[MAX_PATH * 4];
    ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    {
        std::ofstream record(L"record.tmp", std::ios::binary | std::ios::trunc);
        record << "cwd=" << utf8(folder) << "\n";
        record << "pid=" << ::GetCurrentProcessId() << "\n";
        record << "command_line=" << utf8(::GetCommandLineW()) << "\n";
        for (int i = 1; i < argc; ++i) {
            record << "arg=" << utf8(argv[i]) << "\n";
        }
    }
    ::MoveFileExW(L"record.tmp", L"record", MOVEFILE_REPLACE_EXISTING);
    ::Sleep(60 * 1000);
    return 0;
}
