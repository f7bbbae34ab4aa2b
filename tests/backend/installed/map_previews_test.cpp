// Installed maps' previews for the page: the address path that names only a map, and
// the one file such a path may reach.
#include <gtest/gtest.h>

#include "backend/installed/map_previews.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The checks apply to the decoded name, so "a%2Fb" is refused just like "a/b", and "%2E%2E" like
// "..". Dots inside a name are fine, as in "v1.2". Escapes that are cut short, such as "%4", or
// that do not decode to UTF-8 give nothing rather than a partial name.
TEST(MapPreviewRouteTest, APathNamesOneMapOrNothing) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/installed/map/Isle", "Isle"},
        {"/installed/map/%E5%B2%9B%20%E4%B8%80", "岛 一"},
        {"/installed/map/v1.2", "v1.2"},
        {"/installed/map/100%25", "100%"},
        {"/installed/map/", std::nullopt},
        {"/installed/map/..", std::nullopt},
        {"/installed/map/%2E%2E", std::nullopt},
        {"/installed/map/.", std::nullopt},
        {"/installed/map/a/b", std::nullopt},
        {"/installed/map/a%2Fb", std::nullopt},
        {"/installed/map/..%2F..%2Fconfig.json", std::nullopt},
        {"/installed/map/a%5Cb", std::nullopt},
        {"/installed/map/C%3A", std::nullopt},
        {"/installed/map/a%00.png", std::nullopt},
        {"/installed/map/%FF", std::nullopt},  // not UTF-8
        {"/installed/map/%4", std::nullopt},
        {"/installed/mod/Tank", std::nullopt},
        {"/installed/map", std::nullopt},
        {"/assets/installed/map/Isle", std::nullopt},
        {"//installed/map/Isle", std::nullopt},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(map_preview_request(path), name) << path;
    }
    // What the details give the page leads back to the same name.
    for (const std::string name : {"Isle", "岛 一", "a#b?c", "100% fun", "v1.2_map", "~x"}) {
        // An unescaped '#' or '?' would end the path in a browser and lose the rest of the name.
        // The percent sign of "100% fun" must be escaped too, or decoding would take it for the
        // start of an escape.
        const std::string path = map_preview_path(name);
        EXPECT_EQ(path.find_first_of("#? "), std::string::npos) << path;
        EXPECT_EQ(map_preview_request(path), name) << path;
    }
}

class MapPreviewFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Covers a map with its preview, each of the two alone, and a pair in other letter case.
        // "Isle_map.tmx" makes "Isle_map" a map as well, but one without a preview, since
        // "Isle_map_map.png" does not exist.
        for (const char* file : {"Isle.tmx", "Isle_map.png", "Lone.tmx", "Orphan_map.png", "Cave.TMX", "Cave_MAP.PNG",
                                 "Folder_map.png", "Isle_map.tmx"}) {
            write_file(root / file, file);
        }
        // Non-ASCII names go through `path_from_utf8`, because Windows reads a narrow string given
        // to a path in its own code page, not as UTF-8.
        write_file(root / platform::path_from_utf8("岛.tmx"), "<map/>");
        write_file(root / platform::path_from_utf8("岛_map.png"), "png");
        fs::create_directories(root / "Folder");
        // Lies outside `root`; the link test below points a preview at it.
        write_file(temp / "secret_map.png", "outside");
        write_file(temp / "mods" / "units" / "Tank.rwmod", "mod");
    }

    std::optional<fs::path> preview(const std::string& name) const { return map_preview_file(root, name); }

    TempDir temp;
    // Initialised from `temp`, so it has to stay declared after it.
    fs::path root = temp / "mods" / "maps";
};

TEST_F(MapPreviewFileTest, OnlyAnInstalledMapsPreviewIsEverFound) {
    const fs::path real_root = fs::canonical(root);
    const std::pair<std::string, std::optional<fs::path>> cases[] = {
        {"Isle", real_root / "Isle_map.png"},
        {"Cave", real_root / "Cave_MAP.PNG"},  // either name in any case
        {"岛", real_root / platform::path_from_utf8("岛_map.png")},
        {"Lone", std::nullopt},    // a map without a preview
        {"Orphan", std::nullopt},  // a preview without its map
        {"Folder", std::nullopt},  // a folder is no map file
        {"Isle_map", std::nullopt},
        {"Missing", std::nullopt},
        {"Isle.tmx", std::nullopt},
        {"../secret", std::nullopt},
        {"..", std::nullopt},
        {"../mods/units/Tank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        const auto found = preview(name);
        // Must be an ASSERT: when only one side has a value, the test stops here, before
        // `*expected` is read. The comparison then uses `equivalent`, which asks whether both
        // paths reach the same file, not whether they are spelled alike.
        ASSERT_EQ(found.has_value(), expected.has_value()) << name;
        if (found) {
            EXPECT_TRUE(fs::equivalent(*found, *expected)) << name;
        }
    }
    // A maps folder that does not exist means no preview, not an exception.
    EXPECT_EQ(map_preview_file(temp / "nowhere", "Isle"), std::nullopt);
}

#ifndef _WIN32
// Three links beside real maps. "Linked" leads out of the folder and is refused; "Inner" stays
// inside but ends at a map file, not a preview, and is refused too. "Shared" ends at another map's
// preview in the same folder, so it is accepted, and the result is the target rather than the
// link.
TEST_F(MapPreviewFileTest, ALinkIsFollowedOnlyToAPreviewBesideTheMaps) {
    write_file(root / "Linked.tmx", "<map/>");
    fs::create_symlink(temp / "secret_map.png", root / "Linked_map.png");
    write_file(root / "Inner.tmx", "<map/>");
    fs::create_symlink(root / "Lone.tmx", root / "Inner_map.png");
    write_file(root / "Shared.tmx", "<map/>");
    fs::create_symlink(root / "Isle_map.png", root / "Shared_map.png");
    EXPECT_EQ(preview("Linked"), std::nullopt);
    EXPECT_EQ(preview("Inner"), std::nullopt);
    EXPECT_EQ(preview("Shared"), fs::canonical(root / "Isle_map.png"));
}
#endif

}  // namespace
}  // namespace tolvane
