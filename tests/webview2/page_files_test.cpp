// The page folder as the web view asks for it: addresses under the page origin,
// confined to the folder by the rules every engine shares, on Windows paths.
#include <gtest/gtest.h>

#include "shell/page_files.h"
#include "shell/webview2_messages.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

// Builds a small page folder, dist, in a temporary directory for each test and resolves request
// paths against it in two steps: the address is first reduced to a path under the page origin,
// then that path is looked up in the folder. The tests check which requests reach a file, which
// are refused, and how a map preview is found through a callback instead of the folder.
class WebView2PageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(_dir / "dist" / "index.html", "<html></html>");
        write_file(_dir / "dist" / "assets" / "app.js", "1");
        write_file(_dir / "dist" / "assets" / "a b.css", "x");
        write_file(_dir / "dist" / std::filesystem::path(u8"图.png"), "png");
        // A real file one level above dist, so a request that climbed out would find something and
        // fail the test.
        write_file(_dir / "secret.txt", "outside");
    }

    // Empty when either step refuses. For example, /index.html?v=2 loses its query first and then
    // resolves to dist/index.html.
    std::optional<std::filesystem::path> served(const std::string& path) const {
        const auto request = shell::webview2::page_request_path(std::string(shell::webview2::PAGE_ORIGIN) + path);
        return request ? shell::resolve_page_file(_dir / "dist", *request) : std::nullopt;
    }

    TempDir _dir;
};

TEST_F(WebView2PageFilesTest, ServesFilesInsideTheFolder) {
    const auto root = std::filesystem::canonical(_dir / "dist");
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/index.html?v=2", "index.html"},
        {"/assets/app.js", "assets/app.js"},
        {"/ASSETS/App.JS", "assets/app.js"},  // the file system ignores case
        {"/assets/a%20b.css", "assets/a b.css"},
        {"/%E5%9B%BE.png", std::filesystem::path(u8"图.png")},
    };
    for (const auto& [request, expected] : cases) {
        const auto file = served(request);
        ASSERT_TRUE(file.has_value()) << request;
        // Compares the files themselves, so the case or separators of the returned path don't
        // matter; both must exist.
        EXPECT_TRUE(std::filesystem::equivalent(*file, root / expected)) << request;
    }
}

// Escaped backslashes (%5c) count as separators on Windows, and a drive or share name would
// replace the folder when joined to it. The ::$DATA suffix names the same file's default stream,
// %00 could cut a name short, NUL and CON are devices, and a lone % is an unfinished escape.
TEST_F(WebView2PageFilesTest, RefusesEverythingThatLeavesTheFolderOrIsNoFile) {
    for (const char* request :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/..%5csecret.txt", "/assets%5c..%5c..%5csecret.txt",
          "/assets/..%2f..%2fsecret.txt", "/C:/Windows/win.ini", "/C:%5cWindows%5cwin.ini", "/%5c%5cserver%5cshare",
          "/index.html::$DATA", "/index.html%00.js", "/assets", "/missing.js", "/NUL", "/CON", "/%"}) {
        EXPECT_EQ(served(request), std::nullopt) << request;
    }
}

TEST_F(WebView2PageFilesTest, AnInstalledMapsPreviewIsAskedForByItsNameAlone) {
    // Lies outside dist and is never created, so the callback's answer must come back without
    // either check.
    const std::filesystem::path preview = _dir / "game" / std::filesystem::path(u8"岛_map.png");
    std::vector<std::string> asked;
    const shell::PageLocation page{"", _dir / "dist", [&](const std::string& map) {
                                       asked.push_back(map);
                                       return std::optional(preview);
                                   }};
    const auto request = [&](const std::string& path) -> std::optional<std::filesystem::path> {
        const auto found = shell::webview2::page_request_path(std::string(shell::webview2::PAGE_ORIGIN) + path);
        return found ? shell::resolve_page_request(page, *found) : std::nullopt;
    };
    EXPECT_EQ(request("/installed/map/%E5%B2%9B?v=1"), preview);
    EXPECT_EQ(request("/installed/map/a%5C..%5C..%5Csecret"), std::nullopt);
    EXPECT_EQ(request("/installed/map/C%3A%5CWindows"), std::nullopt);
    // One entry, decoded and without its query: the names with a backslash or colon were refused
    // before the callback was asked.
    EXPECT_EQ(asked, std::vector<std::string>{"岛"});
}

}  // namespace
}  // namespace tolvane::testing
