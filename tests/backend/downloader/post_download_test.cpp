// Placing a mod or map, and unpacking the game archive.
#include <gtest/gtest.h>

#include "backend/downloader/download_error.h"
#include "backend/downloader/post_download.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_zip;
using testing::ZipMemberSpec;

std::string failure_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const DownloadError& error) {
        return error.what();
    }
    return "";
}

// Every regular file under `root`, relative to it.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(AddressFileName, TakesTheLastUsableElementOfTheAddress) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/files/Cool%20Map.tmx?dl=1#top", "Cool%20Map.tmx"},
        {"http://h/download.php?id=5", "download.php"},
        {"http://h/pack/a.rwmod/", "a.rwmod"},
        {"http://h/pack/./", "pack"},  // no "." in the element: the download's own name
        {"http://h/dir/.hidden", "d.tmp"},
        {"  http://h/x\\y\\Tank.rwmod  ", "Tank.rwmod"},
    };
    for (const auto& [address, expected] : cases) {
        DownloadTask task("t", address, "/tmp/d.tmp", 0);
        EXPECT_EQ(pick_original_name(task), expected == "pack" ? "d.tmp" : expected) << address;
    }
}

TEST(MemberPath, StaysInsideTheExtractionFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../x.txt", "x.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"C:\\Windows\\a.dll", "Windows/a.dll"},
        {"c:/b.txt", "b.txt"},
        {"dir\\sub\\w.txt", "dir/sub/w.txt"},
        {"./a/./b/../c", "a/b/c"},
        {"..", ""},
        {"//server/share/f", "server/share/f"},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(confined_member_path(stored).generic_string(), expected) << stored;
    }
}

class FinalizeTest : public ::testing::Test {
protected:
    DownloadTask task_for(const std::string& address) { return DownloadTask("mod_x", address, download, 0); }

    TempDir temp;
    fs::path download = temp / "_kel_tmp" / "Name.tmp";
    fs::path store_to = temp / "units" / "maps" / "Name.tmx";
};

TEST_F(FinalizeTest, ChoosesTheFirstMemberWithTheAcceptedExtension) {
    write_zip(download, {{"maps/"}, {"readme.txt", "read me"}, {"maps/Big Island.TMX", "island"}, {"b.tmx", "b"}});
    finalize_resource(task_for("http://h/get?id=1"), store_to, ".tmx");
    EXPECT_EQ(read_file(store_to), "island");
    EXPECT_FALSE(fs::exists(download));
    EXPECT_FALSE(fs::exists(fs::path(store_to).concat(".part")));
}

TEST_F(FinalizeTest, MovesASingleFileWhoseAddressNamesTheAcceptedKind) {
    write_file(download, "<map/>");
    write_file(store_to, "old");
    write_file(fs::path(store_to).concat(".part"), "stale");
    finalize_resource(task_for("http://h/Cool%20Map.tmx?dl=1#top"), store_to, "  .TMX ");
    EXPECT_EQ(read_file(store_to), "<map/>");
    EXPECT_FALSE(fs::exists(download));
}

TEST_F(FinalizeTest, RefusesWhatIsNotOfTheAcceptedKind) {
    struct Case {
        std::string address;
        bool zip;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"http://h/download.php?id=5", false, "REJECT:资源文件格式不正确（应为 .rwmod），已拒绝下载"},
        {"http://h/files/", false, "REJECT:资源文件格式不正确（应为 .rwmod），已拒绝下载"},
        {"http://h/download.php?id=5", true, "REJECT:压缩包内未找到 .rwmod 文件，已拒绝下载"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        if (c.zip) {
            write_zip(download, {{"readme.txt", "no mod here"}});
        } else {
            write_file(download, "<html>not a mod</html>");
        }
        EXPECT_EQ(failure_of([&] { finalize_resource(task_for(c.address), store_to, ".RWMOD"); }), c.message);
        EXPECT_FALSE(fs::exists(download));
        EXPECT_FALSE(fs::exists(store_to));
    }
}

// A .rwmod mod is itself a ZIP archive: from an address naming a .rwmod file it is
// placed as it is, not searched for a .rwmod inside.
TEST_F(FinalizeTest, PlacesAZipModFileItself) {
    write_zip(download, {{"info.txt", "name: Tank"}, {"units/tank.ini", "[core]"}});
    const std::string archive = read_file(download);
    const fs::path mod = temp / "units" / "mods" / "Tank.rwmod";
    finalize_resource(task_for("http://h/mods/Tank.rwmod?v=2"), mod, ".rwmod");
    EXPECT_EQ(read_file(mod), archive);
    EXPECT_FALSE(fs::exists(download));
}

TEST_F(FinalizeTest, WithoutAnAcceptedExtensionTakesAnythingSingleOrTheFirstBareMember) {
    write_file(download, "anything");
    finalize_resource(task_for("http://h/whatever"), store_to, std::nullopt);
    EXPECT_EQ(read_file(store_to), "anything");

    write_zip(download, {{"dir/"}, {"a.txt", "a"}, {"dir/LICENSE", "bare"}, {"NOTES", "second"}});
    finalize_resource(task_for("http://h/whatever"), store_to, std::nullopt);
    EXPECT_EQ(read_file(store_to), "bare");
}

TEST_F(FinalizeTest, ADamagedChosenMemberFailsAndLeavesNoTemporaryOutput) {
    const std::string data = "MEMBER-DATA-" + std::string(2000, 'q') + "-END";
    write_zip(download, {{"x.tmx", data, std::nullopt, false}});
    testing::corrupt_stored_data(download, data);
    EXPECT_NE(failure_of([&] { finalize_resource(task_for("http://h/x"), store_to, ".tmx"); }), "");
    EXPECT_FALSE(fs::exists(store_to));
    EXPECT_FALSE(fs::exists(fs::path(store_to).concat(".part")));
    EXPECT_TRUE(fs::exists(download));
}

class ExtractTest : public ::testing::Test {
protected:
    void extract() { extract_game_archive(task, game, stop); }

    TempDir temp;
    fs::path download = temp / "_kel_tmp" / "kel.zip";
    fs::path game = temp / "deep" / "game";
    DownloadTask task{"game_install", "http://h/kel.zip", download, 0};
    std::atomic<bool> stop{false};
};

TEST_F(ExtractTest, HostileMemberNamesStayInsideAndLinksBecomePlainFiles) {
    write_zip(download, {
                            {"../../x.txt", "escape"},
                            {"/abs/y.txt", "absolute"},
                            {"C:\\win\\z.txt", "drive"},
                            {"dir\\sub\\w.txt", "backslash"},
                            {"link", "/etc/passwd", 0120777},
                            {"bin/"},
                            {"bin/run", "#!/bin/sh", 0104755},
                            {"bin/data", "plain", 0100640},
                        });
    extract();
    EXPECT_EQ(files_under(temp.path()),
              (std::vector<std::string>{"_kel_tmp/kel.zip", "deep/game/abs/y.txt", "deep/game/bin/data",
                                        "deep/game/bin/run", "deep/game/dir/sub/w.txt", "deep/game/link",
                                        "deep/game/win/z.txt", "deep/game/x.txt"}));
    EXPECT_EQ(read_file(game / "x.txt"), "escape");
    EXPECT_FALSE(fs::is_symlink(game / "link"));
    EXPECT_EQ(read_file(game / "link"), "/etc/passwd");
#ifndef _WIN32  // Windows files have no Unix mode bits
    const auto run = fs::status(game / "bin" / "run").permissions();
    EXPECT_NE(run & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(run & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
    EXPECT_EQ(fs::status(game / "bin" / "data").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    EXPECT_TRUE(fs::exists(download));  // the archive stays for a later resume
}

TEST_F(ExtractTest, OverwritesExistingFilesEvenReadOnlyOnes) {
    write_file(game / "a.txt", "old");
    fs::permissions(game / "a.txt", fs::perms::owner_read, fs::perm_options::replace);
    write_zip(download, {{"a.txt", "new"}});
    extract();
    EXPECT_EQ(read_file(game / "a.txt"), "new");
}

TEST_F(ExtractTest, AChecksumErrorHalfwayKeepsEarlierMembersAndDeletesTheDownload) {
    const std::string damaged = "DAMAGED-" + std::string(5000, 'd') + "-END";
    write_zip(download, {{"a.txt", "first"}, {"b.bin", damaged, std::nullopt, false}, {"c.txt", "never"}});
    testing::corrupt_stored_data(download, damaged);
    EXPECT_EQ(failure_of([&] { extract(); }), "下载的文件不是有效 zip");
    EXPECT_EQ(read_file(game / "a.txt"), "first");
    EXPECT_FALSE(fs::exists(game / "c.txt"));
    EXPECT_FALSE(fs::exists(download));
    EXPECT_EQ(files_under(temp.path()), std::vector<std::string>{"deep/game/a.txt"});  // no damaged b.bin
}

TEST_F(ExtractTest, NotAZipIsRefusedAndDeleted) {
    for (const std::string& bytes : {std::string("<html>error page</html>"), std::string()}) {
        write_file(download, bytes);
        EXPECT_EQ(failure_of([&] { extract(); }), "下载的文件不是有效 zip");
        EXPECT_FALSE(fs::exists(download));
    }
}

// Archives that the reader cannot unpack, built for real: every failure reads in
// Chinese with the reader's own detail in brackets. A damaged archive is no valid
// ZIP (the game's download goes, so a later install fetches it again); the others
// stay, since another download of the same file would fail the same way.
TEST(HostileArchives, FailInChineseWithTheReadersDetail) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> build;
        std::string game_text;      // unpacking the game archive
        std::string resource_text;  // placing a map from it
    };
    const std::string data = "MAP-DATA-" + std::string(300, 'm');
    const std::vector<Case> cases = {
        {"encrypted",
         [&](const fs::path& p) {
             write_zip(p, {{"m.tmx", data, std::nullopt, true, std::nullopt, "pw"}});
         },
         "压缩包已加密，无法解压（No password provided）", "压缩包已加密，无法解压（No password provided）"},
        {"unsupported method",
         [&](const fs::path& p) {
             write_zip(p, {{"m.tmx", data, std::nullopt, false}});
             testing::set_compression_method(p, "m.tmx", 98);
         },
         "压缩包使用了不支持的压缩方式，无法解压（Compression method not supported）",
         "压缩包使用了不支持的压缩方式，无法解压（Compression method not supported）"},
        {"multi-disk",
         [&](const fs::path& p) {
             write_zip(p, {{"m.tmx", data}});
             testing::mark_multi_disk(p);
         },
         "不支持分卷压缩包，无法解压（Multi-disk zip archives not supported）",
         "不支持分卷压缩包，无法解压（Multi-disk zip archives not supported）"},
        {"broken local header",
         [&](const fs::path& p) {
             write_zip(p, {{"m.tmx", data, std::nullopt, false}});
             testing::break_local_header(p, "m.tmx");
         },
         "下载的文件不是有效 zip", "压缩包结构异常，无法解压（Invalid argument）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path download = temp / "_kel_tmp" / "kel.zip";
        c.build(download);
        const DownloadTask game("game_install", "http://h/kel.zip", download, 0);
        const std::atomic<bool> stop{false};
        EXPECT_EQ(failure_of([&] { extract_game_archive(game, temp / "game", stop); }), c.game_text);
        EXPECT_EQ(fs::exists(download), c.game_text != NOT_A_ZIP_TEXT);

        c.build(download);
        const DownloadTask map("map_x", "http://h/get?id=1", download, 0);
        EXPECT_EQ(failure_of([&] { finalize_resource(map, temp / "maps" / "m.tmx", ".tmx"); }), c.resource_text);
        EXPECT_FALSE(fs::exists(temp / "maps" / "m.tmx"));
    }
}

}  // namespace
}  // namespace tolvane
