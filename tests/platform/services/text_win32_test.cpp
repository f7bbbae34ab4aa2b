#include <windows.h>

#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/text_win32.h"
#include "support/system_code_page_win32.h"

namespace tolvane::platform::win32 {
namespace {

// tasklist and taskkill write the system's OEM code page whatever this process's own
// code pages are (with the UTF-8 manifest, CP_OEMCP can mean UTF-8 here).
TEST(OemText, ConsoleOutputIsReadInTheSystemsOemCodePage) {
    const testing::SystemOemCodePage chinese(L"936");
    EXPECT_EQ(system_oem_code_page(), 936u);
    EXPECT_EQ(oem_to_utf8("\xbe\xdc\xbe\xf8\xb7\xc3\xce\xca: PID 42"), "拒绝访问: PID 42");
}

// The program's one crossing between its UTF-8 and the Windows API's UTF-16: paths,
// page scripts and messages all go through it.
TEST(WindowsText, Utf8AndUtf16RoundTripAndBrokenUtf8IsRefused) {
    const std::string text = "C:\\Users\\玩家\\背景 图.png";
    EXPECT_EQ(to_utf8(to_wide(text)), text);
    EXPECT_EQ(to_wide("图"), L"\u56fe");
    EXPECT_EQ(to_wide(""), L"");
    EXPECT_THROW(to_wide("\xff\xfe broken"), std::system_error);
}

}  // namespace
}  // namespace tolvane::platform::win32
