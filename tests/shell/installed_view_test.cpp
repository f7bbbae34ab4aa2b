// What the installed view asks of the real window: a mod installed from disk through
// the system's file chooser, refusals included, and installed maps' previews served
// under the page's own origin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "live_window.h"
#include "platform/platform.h"
#include "support/zip_builder.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// A 1 x 1 PNG.
const std::string PICTURE(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
    "B`\x82",
    70);

// Each test gets its own window, game folder and folder of user files, so nothing installed in one
// test is seen by the next.
class InstalledViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        write_test_page(_page_dir.path());
        _live = std::make_unique<LiveWindow>(_page_dir.path());
        ASSERT_TRUE(_live->wait_for_page("window.__apiReady === 1"));
        _live->bridge->update_config({{"game_install_path", _game.path().string()}});
        // Listening starts before any install, so the list holds every later change event. The
        // returned true proves the script ran to its end, as js() hands back an object with
        // "thrown" when it did not.
        ASSERT_EQ(_live->js("window.__changed = [];"
                            "window.addEventListener('kel:installed:changed', (e) => window.__changed.push(e.detail));"
                            "return true;"),
                  true);
    }

    // Starts install_local_resource in the page and returns the chooser it opens.
    GtkFileChooserDialog* start_install(const std::string& kind) {
        // The promise is deliberately not awaited: it settles only after the chooser is answered,
        // which the test does later on this same thread, so awaiting it here would run js() into
        // its timeout. Clearing __install first keeps install_result() from picking up the
        // previous answer.
        _live->js("window.__install = null; window.kel.api.install_local_resource('" + kind +
                  "').then((r) => { window.__install = r; }, (e) => { window.__install = {thrown: String(e)}; });");
        GtkFileChooserDialog* dialog = nullptr;
        // The lambda stores the dialog as it looks for it, so a timeout leaves null for the caller
        // to check.
        pump_until([&] { return (dialog = open_chooser_dialog()) != nullptr; });
        return dialog;
    }

    // Call this after the chooser has been answered. Either outcome of the promise sets __install
    // to an object, which ends the wait.
    Json install_result() {
        if (!_live->wait_for_page("window.__install")) {
            return Json({{"thrown", "no answer"}});
        }
        return _live->js("return window.__install;");
    }

    // Members are destroyed in reverse order, so the window goes before the folders it works on.
    TempDir _page_dir;
    TempDir _game;
    TempDir _outside;
    std::unique_ptr<LiveWindow> _live;
};

TEST_F(InstalledViewTest, AModFromDiskIsInstalledThroughTheFileChooserAndRefusedAsADownloadWouldBe) {
    const std::string tank = zip_bytes({{"mod-info.txt", "[mod]\ntitle: Big Tank\n"}});
    write_file(_outside / "Big Tank.rwmod", tank);
    write_file(_outside / "Broken.rwmod", "not an archive");
    const fs::path installed = _game / "mods" / "units" / "Big Tank.rwmod";

    GtkFileChooserDialog* dialog = start_install("mod");
    ASSERT_TRUE(dialog) << "no file chooser";
    // GTK hands over the list but not the filters in it: only the list is freed, and the filter is
    // usable while the dialog lives, hence before a file is chosen.
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    ASSERT_EQ(g_slist_length(filters), 1u);
    auto* filter = GTK_FILE_FILTER(filters->data);
    g_slist_free(filters);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "模组 (*.rwmod, *.zip)");
    // The ending counts whatever its case, and only the last one: "tank.rwmod.bak" ends in .bak
    // and stays hidden.
    for (const auto& [name, shown] : {std::pair{"Big Tank.rwmod", true},
                                      {"PACK.ZIP", true},
                                      {"Tank.RwMod", true},
                                      {"notes.txt", false},
                                      {"Isle.tmx", false},
                                      {"tank.rwmod.bak", false}}) {
        const std::string path = (_outside / name).string();
        GtkFileFilterInfo info{};
        // The flags tell GTK which fields of info are filled in.
        info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
        info.filename = path.c_str();
        info.display_name = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
    }
    ASSERT_TRUE(choose_in_dialog(dialog, _outside / "Big Tank.rwmod"));
    const Json result = install_result();
    ASSERT_EQ(result["ok"], true) << result;
    EXPECT_EQ(result["folder"], "Big Tank");
    EXPECT_EQ(read_file(installed), tank);
    EXPECT_EQ(read_file(_outside / "Big Tank.rwmod"), tank) << "the user's own file stays where it was";
    EXPECT_EQ(_live->js("return window.__changed;"), Json::parse(R"([{"kind": "mod", "task_id": null}])"));
    const Json details = _live->js("return await window.kel.api.list_installed_details('mod');");
    ASSERT_EQ(details.size(), 1u) << details;
    EXPECT_EQ(details[0]["origin"], "file");

    // Broken.rwmod has an accepted ending but plain text inside, so its content is what gets it
    // refused. Big Tank.rwmod is refused because the install above already put it in place, so
    // this loop must come second.
    const struct {
        const char* file;
        const char* error;
    } refusals[] = {
        {"Broken.rwmod", "下载的文件已损坏或不是模组文件，已拒绝下载"},
        {"Big Tank.rwmod", "已存在：Big Tank"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.file);
        dialog = start_install("mod");
        ASSERT_TRUE(dialog) << "no file chooser";
        ASSERT_TRUE(choose_in_dialog(dialog, _outside / refusal.file));
        const Json refused = install_result();
        EXPECT_EQ(refused["ok"], false) << refused;
        EXPECT_EQ(refused.value("error", ""), refusal.error) << refused;
    }
    EXPECT_FALSE(fs::exists(_game / "mods" / "units" / "Broken.rwmod"));
    EXPECT_TRUE(fs::exists(_outside / "Broken.rwmod"));
    EXPECT_EQ(read_file(installed), tank);
    EXPECT_EQ(_live->js("return window.__changed.length;"), 1) << "a refusal changes nothing";
}

TEST_F(InstalledViewTest, AnInstalledMapShowsItsPreviewFromThePagesOwnOrigin) {
    const fs::path maps = _game / "mods" / "maps";
    write_file(maps / platform::path_from_utf8("岛 一.tmx"), "<map/>");
    write_file(maps / platform::path_from_utf8("岛 一_map.png"), PICTURE);
    write_file(maps / "Lone.tmx", "<map/>");
    write_file(_game / "mods" / "units" / "Tank_map.png", PICTURE);  // no map: never served

    // decode() rejects when the picture cannot be loaded, which js() would return as "thrown".
    // JSON drops undefined members, so a missing img is turned into null to stay visible.
    const Json shown = _live->js(R"(
        const details = await window.kel.api.list_installed_details('map');
        const entry = details.find((d) => d.name === '岛 一');
        const picture = new Image();
        picture.src = entry.img;
        await picture.decode();
        const answer = await fetch(entry.img);
        return {img: entry.img, url: picture.src, width: picture.naturalWidth, type: answer.headers.get('Content-Type'),
                lone: details.find((d) => d.name === 'Lone').img ?? null};)");
    // The name is escaped byte by byte from UTF-8: 岛 is E5 B2 9B, the space 20 and 一 E4 B8 80.
    EXPECT_EQ(shown["img"], "/installed/map/%E5%B2%9B%20%E4%B8%80") << shown;
    EXPECT_EQ(shown["url"], "tolvane://app/installed/map/%E5%B2%9B%20%E4%B8%80");
    EXPECT_EQ(shown["width"], 1);
    EXPECT_EQ(shown["type"], "image/png");
    EXPECT_TRUE(shown["lone"].is_null());

    // Lone has no picture. The other two use %2F so that the slashes stay inside one path segment:
    // decoded, "../units/Tank" plus "_map.png" would lead from the maps folder to the picture
    // written above, and the last path spells out that file in full.
    for (const std::string path : {"/installed/map/Lone", "/installed/map/..%2Funits%2FTank",
                                   "/installed/map/%2E%2E%2F..%2Fmods%2Funits%2FTank_map.png"}) {
        EXPECT_EQ(_live->js("return (await fetch('" + path + "')).status;"), 404) << path;
    }
}

}  // namespace
}  // namespace tolvane::testing
