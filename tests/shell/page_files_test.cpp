// Rules without a window: serving page files, the resize band, file-name patterns.
#include <gtest/gtest.h>

#include "shell/gtk_main_window.h"
#include "shell/page_files.h"
#include "shell/webkit_page_view.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

// Checks the rules behind page serving, resizing and file filters as plain function calls, with no
// window or engine. The fixture lays out a new folder for each test, with a served "dist", a file
// beside it and links that lead inside and outside; request paths are then resolved against it and
// compared with the file expected, or with nullopt for a refusal. The tests after the fixture's
// own need no such tree and mostly run tables of input and expected result.
class PageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(_dir / "dist" / "index.html", "<html></html>");
        write_file(_dir / "dist" / "assets" / "app.js", "1");
        write_file(_dir / "dist" / "assets" / "a b.css", "x");
        write_file(_dir / "secret.txt", "outside");
        // Three kinds of link: one to a file outside, which is refused; one to a file inside,
        // which is served; and one to the parent folder, which makes up/secret.txt a path without
        // any ".." that still leaves the folder.
        std::filesystem::create_symlink(_dir / "secret.txt", _dir / "dist" / "link.txt");
        std::filesystem::create_symlink(_dir / "dist" / "assets" / "app.js", _dir / "dist" / "inner-link.js");
        std::filesystem::create_symlink(_dir.path(), _dir / "dist" / "up");
    }
    std::filesystem::path root() const { return _dir / "dist"; }
    TempDir _dir;
};

TEST_F(PageFilesTest, ServesFilesInsideTheFolder) {
    // Results come back with links resolved, and the temporary folder may itself lie behind a
    // link, so the expected paths are built on the canonical root.
    const auto real_root = std::filesystem::canonical(root());
    // Empty and "." segments fold away, %20 is decoded to a space, and the inner link yields its
    // target's path, not its own.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/assets/app.js", "assets/app.js"},
        {"/assets/./app.js", "assets/app.js"},
        {"//assets//app.js", "assets/app.js"},
        {"/assets/a%20b.css", "assets/a b.css"},
        {"/inner-link.js", "assets/app.js"},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(shell::resolve_page_file(root(), request), real_root / expected) << request;
    }
}

TEST_F(PageFilesTest, RefusesEverythingThatLeavesTheFolderOrIsNoFile) {
    // Encoded forms are judged after decoding: ..%2f..%2f becomes ../../, %5c a backslash, %00 a
    // NUL that would cut the name short at index.html, and /%2fetc%2fpasswd becomes a path that
    // starts with two slashes. A folder such as /assets is refused as well, since it is no file.
    for (const char* request : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
                                "/%2E%2E/secret.txt", "/assets/..%2f..%2fsecret.txt", "/..%5csecret.txt", "/link.txt",
                                "/up/secret.txt", "/assets", "/missing.js", "/index.html%00.js", "/%2fetc%2fpasswd"}) {
        EXPECT_EQ(shell::resolve_page_file(root(), request), std::nullopt) << request;
    }
    // A root that does not exist gives a refusal too, not an exception.
    EXPECT_EQ(shell::resolve_page_file(_dir / "nowhere", "/index.html"), std::nullopt);
}

TEST_F(PageFilesTest, ThePreviewRouteAnswersOnlyWithTheInstalledMapsPreview) {
    // This file is never written, so getting its path back shows that the route passes on the
    // lookup's answer without checking the disk.
    const std::filesystem::path preview = _dir / "game" / "Isle_map.png";
    std::vector<std::string> asked;
    shell::PageLocation page{shell::page_address(), root(), [&](const std::string& map) {
                                 asked.push_back(map);
                                 if (map == "broken") {
                                     // A lookup that throws must end as an ordinary refusal; the
                                     // exception may not leave resolve_page_request.
                                     throw std::runtime_error("game folder gone");
                                 }
                                 return map == "Isle" ? std::optional(preview) : std::nullopt;
                             }};
    // Of the seven requests three reach the lookup. The encoded slashes and the extra segment are
    // turned away before it, /installed/mod/ is another route, and /index.html goes the way of
    // ordinary page files.
    const std::pair<const char*, std::optional<std::filesystem::path>> cases[] = {
        {"/installed/map/Isle", preview},
        {"/installed/map/Lone", std::nullopt},
        {"/installed/map/broken", std::nullopt},
        {"/installed/map/..%2F..%2Fsecret.txt", std::nullopt},
        {"/installed/map/Isle/index.html", std::nullopt},
        {"/installed/mod/Isle", std::nullopt},
        {"/index.html", std::filesystem::canonical(root() / "index.html")},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(shell::resolve_page_request(page, request), expected) << request;
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"Isle", "Lone", "broken"})) << "only plain names are asked after";
    page.map_previews = nullptr;  // a page without the game's previews
    EXPECT_EQ(shell::resolve_page_request(page, "/installed/map/Isle"), std::nullopt);
}

TEST(PageMimeTypes, WebFormatsHaveTheirTypes) {
    // The extension is matched without regard to case, and a name without one falls back to plain
    // bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"a.html", "text/html"},        {"a.js", "text/javascript"},
        {"a.CSS", "text/css"},          {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},         {"a.woff2", "font/woff2"},
        {"a.json", "application/json"}, {"noext", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases) {
        EXPECT_EQ(shell::page_mime_type(file), type) << file;
    }
}

TEST(PageLocation, DistIndexIsServedOtherwiseTheDevelopmentServer) {
    TempDir resources;
    // The choice is made anew on each call: the same folder gives the development server now and
    // the built page once index.html exists. An empty served_folder marks the page that is not
    // served from disk.
    EXPECT_EQ(shell::resolve_page_location(resources.path()).address, "http://localhost:5173");
    EXPECT_TRUE(shell::resolve_page_location(resources.path()).served_folder.empty());
    write_file(resources / "frontend" / "dist" / "index.html", "<html></html>");
    const auto page = shell::resolve_page_location(resources.path());
    EXPECT_EQ(page.address, "tolvane://app/index.html");
    EXPECT_EQ(page.served_folder, resources / "frontend" / "dist");
}

TEST(ResizeBand, EdgesAndCornersOfA900By600Window) {
    struct Case {
        double x, y;
        std::optional<GdkWindowEdge> edge;
    };
    // With a band of 6 and corners of 16, x from 0 to 5 is west and x from 894 to 899 is east, as
    // 900 - 6 = 894. Within the band a corner reaches 16 pixels along the edge: (2, 15) is still
    // north-west, (2, 16) just west. Points outside the window, at -1 or 900, have no edge.
    const Case cases[] = {
        {0, 300, GDK_WINDOW_EDGE_WEST},
        {5, 300, GDK_WINDOW_EDGE_WEST},
        {6, 300, std::nullopt},
        {450, 300, std::nullopt},
        {899, 300, GDK_WINDOW_EDGE_EAST},
        {894, 300, GDK_WINDOW_EDGE_EAST},
        {893, 300, std::nullopt},
        {450, 0, GDK_WINDOW_EDGE_NORTH},
        {450, 599, GDK_WINDOW_EDGE_SOUTH},
        {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
        {2, 15, GDK_WINDOW_EDGE_NORTH_WEST},
        {15, 2, GDK_WINDOW_EDGE_NORTH_WEST},
        {2, 16, GDK_WINDOW_EDGE_WEST},
        {899, 0, GDK_WINDOW_EDGE_NORTH_EAST},
        {2, 598, GDK_WINDOW_EDGE_SOUTH_WEST},
        {898, 598, GDK_WINDOW_EDGE_SOUTH_EAST},
        {-1, 300, std::nullopt},
        {900, 300, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::resize_edge_at(c.x, c.y, 900, 600, 6, 16), c.edge) << c.x << "," << c.y;
    }
}

TEST(FileFilterPatterns, MatchBothCases) {
    EXPECT_EQ(shell::case_insensitive_glob("*.png"), "*.[pP][nN][gG]");
    EXPECT_EQ(shell::case_insensitive_glob("*.jp2"), "*.[jJ][pP]2");
    // A bracket group already in the pattern is copied as it stands; expanding the letters inside
    // it would nest brackets and change what it matches.
    EXPECT_EQ(shell::case_insensitive_glob("*.[Pp]ng"), "*.[Pp]ng");
    EXPECT_EQ(shell::case_insensitive_glob("*"), "*");
}

}  // namespace
}  // namespace tolvane::testing
