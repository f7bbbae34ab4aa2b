// Where the web view may go: one address reader and one rule for both engines' page
// addresses (a custom scheme on Linux, an https host that no network resolves on
// Windows) and the development server.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "shell/page_navigation.h"

namespace tolvane::testing {
namespace {

// Each row pairs an address with the origin expected from it, and an empty origin means the
// address has none. The second row loses its path, its capitals and port 443, the https default.
// Port 80 goes from http but stays on https, and tolvane keeps 443 because a custom scheme has no
// default port.
TEST(Origins, SchemeHostAndPortInLowerCaseWithoutTheDefaultPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.tolvane.invalid/index.html", "https://app.tolvane.invalid"},
        {"HTTPS://App.Tolvane.Invalid:443/x?y#z", "https://app.tolvane.invalid"},
        {"https://app.tolvane.invalid", "https://app.tolvane.invalid"},
        {"http://localhost:5173/", "http://localhost:5173"},
        {"http://localhost:80/", "http://localhost"},
        {"https://localhost:80/", "https://localhost:80"},
        {"tolvane://app/index.html", "tolvane://app"},
        {"TOLVANE://App/assets/app.js?v=1", "tolvane://app"},
        {"tolvane://app:443/", "tolvane://app:443"},
        {"https://app.tolvane.invalid.example.com/", "https://app.tolvane.invalid.example.com"},
        {"https://app.tolvane.invalid@example.com/", ""},
        {"tolvane://app@example.com/", ""},
        {"https://example.com\\@app.tolvane.invalid/", ""},
        {"tol vane://app/", ""},
        {"1tolvane://app/", ""},
        {"file:///C:/Windows/win.ini", ""},
        {"javascript:alert(1)", ""},
        {"data:text/html,hi", ""},
        {"https:///nohost", ""},
        {"", ""},
    };
    for (const auto& [address, origin] : cases) {
        EXPECT_EQ(shell::origin_of(address), origin) << address;
    }
}

// The page's origin is passed in the form origin_of returns, without path or default port. Scheme,
// host and port must all match: :443 on the Windows page is the same origin, while :8443 or plain
// http is another. With an empty origin, about:blank is still allowed but an ordinary address is
// not.
TEST(Navigation, OnlyThePageOwnOriginAndBlankPagesStay) {
    const std::string windows_page = "https://app.tolvane.invalid";
    const std::string linux_page = "tolvane://app";
    const std::tuple<std::string, const char*, bool> cases[] = {
        {windows_page, "https://app.tolvane.invalid/settings.html", true},
        {windows_page, "https://app.tolvane.invalid:443/#/mods", true},
        {windows_page, "about:blank", true},
        {windows_page, "about:srcdoc", true},
        {windows_page, "https://example.com/", false},
        {windows_page, "http://app.tolvane.invalid/", false},
        {windows_page, "https://app.tolvane.invalid:8443/", false},
        {windows_page, "tolvane://app/index.html", false},
        {windows_page, "file:///C:/Users/", false},
        {windows_page, "javascript:alert(1)", false},
        {linux_page, "tolvane://app/index.html#/settings", true},
        {linux_page, "tolvane://other/index.html", false},
        {linux_page, "tolvane://app@other/", false},
        {linux_page, "https://app/", false},
        {"http://localhost:5173", "http://localhost:5173/src/main.tsx", true},
        {"http://localhost:5173", "http://localhost:5174/", false},
        {"", "https://app.tolvane.invalid/", false},
        {"", "about:blank", true},
    };
    for (const auto& [origin, address, allowed] : cases) {
        EXPECT_EQ(shell::allows_navigation(origin, address), allowed) << origin << " -> " << address;
    }
}

}  // namespace
}  // namespace tolvane::testing
