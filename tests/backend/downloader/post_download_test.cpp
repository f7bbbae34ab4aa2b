// Placing a mod or map, and unpacking the game archive.
#include <gtest/gtest.h>

#include "backend/downloader/download_error.h"
#include "backend/downloader/post_download.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#ifdef _WIN32
#include "support/system_code_page_win32.h"
#endif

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

const std::string TMX = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.0\" width=\"4\"/>\n";
const std::string PNG("\x89PNG\r\n\x1a\n", 8);
const std::string LOGIN_PAGE =
    "<!DOCTYPE html>\n<html><head><title>登录</title></head><body>请先登录后下载附件</body></html>\n";
const std::string WEB_MOD = "REJECT:下载的不是有效的模组文件（服务器返回了网页，可能需要先在网站登录），已拒绝下载";
const std::string WEB_MAP = "REJECT:下载的不是有效的地图文件（服务器返回了网页，可能需要先在网站登录），已拒绝下载";
const std::string BAD_MOD = "REJECT:下载的文件已损坏或不是模组文件，已拒绝下载";
const std::string BAD_MAP = "REJECT:下载的文件已损坏或不是地图文件，已拒绝下载";

// A member whose name is stored as its bytes, without the UTF-8 flag.
ZipMemberSpec unflagged(std::string name, std::string data = {}) {
    ZipMemberSpec member{std::move(name), std::move(data)};
    member.utf8_flag = false;
    return member;
}

// Code page 936 (GBK) bytes of the names below.
const std::string GBK_STEEL = "\xb8\xd6\xcc\xfa";                               // 钢铁
const std::string GBK_UNITS = "\xb5\xa5\xce\xbb";                               // 单位
const std::string GBK_TANK_INI = "\xcc\xb9\xbf\xcb.ini";                        // 坦克.ini
const std::string GBK_SAVES_DEFAULT = "\xb4\xe6\xb5\xb5/\xc4\xac\xc8\xcf.txt";  // 存档/默认.txt
// "乗" ends in the byte of "\": read byte by byte, "乗.rwmod" would end in a folder ".rwmod".
const std::string GBK_BACKSLASH_MOD = "\x81\x5c.rwmod";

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
        {"a/C:evil.txt", "a/evil.txt"},  // on Windows "C:" would name another drive
        {"a/C:c:D:x", "a/x"},
        {"\\\\?\\C:\\long.txt", "?/long.txt"},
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

TEST_F(FinalizeTest, MovesASingleFileWhoseAddressNamesTheAcceptedKind) {
    write_file(download, "<map/>");
    write_file(store_to, "old");
    write_file(fs::path(store_to).concat(".part"), "stale");
    finalize_resource(task_for("http://h/Cool%20Map.tmx?dl=1#top"), store_to, "  .TMX ");
    EXPECT_EQ(read_file(store_to), "<map/>");
    EXPECT_FALSE(fs::exists(download));
}

TEST_F(FinalizeTest, RefusesASingleFileThatTheAddressNamesAsAnotherKind) {
    for (const std::string address : {"http://h/download.php?id=5", "http://h/files/"}) {
        SCOPED_TRACE(address);
        write_file(download, "这不是模组文件\n");
        EXPECT_EQ(failure_of([&] { finalize_resource(task_for(address), store_to, ".RWMOD"); }),
                  "REJECT:资源文件格式不正确（应为 .rwmod），已拒绝下载");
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

// Archives as players pass them around, each with what lands in the game's folder
// (under the resource root, "Name" being the folder name) or the refusal, after
// which nothing is left at all.
TEST(ArchiveShapes, LandWhereTheGameReadsThemOrAreRefused) {
#ifdef _WIN32
    const testing::SystemOemCodePage chinese(L"936");
#endif
    const std::string inner_mod = testing::zip_bytes({{"mod-info.txt", "title: Cool"}});
    const std::string loose_mod =
        testing::zip_bytes({{"mod-info.txt", "title: Tank"}, {"tank.ini", "[core]"}, {"tank.png", PNG}});
    const std::string truncated = loose_mod.substr(0, loose_mod.size() / 2);
    const std::string download_itself = "(the download itself)";
    struct Case {
        std::string what;
        std::string accepted;
        std::string address;
        std::string download;
        std::vector<std::pair<std::string, std::string>> lands;  // sorted by path
        std::string refusal{};
    };
    const std::vector<Case> cases = {
        {"loose mod files", ".rwmod", "http://h/f/Tank.zip", loose_mod, {{"Name.rwmod", download_itself}}},
        {"a mod folder",
         ".rwmod",
         "http://h/f/Tank.zip",
         testing::zip_bytes({{"Tank/"},
                             {"Tank/mod-info.txt", "title: Tank"},
                             {"Tank/units/"},
                             {"Tank/units/tank.ini", "[core]"},
                             {"Tank/tank.png", PNG}}),
         {{"Name/mod-info.txt", "title: Tank"}, {"Name/tank.png", PNG}, {"Name/units/tank.ini", "[core]"}}},
        {"a mod folder nested two deep",
         ".rwmod",
         "http://h/f/Tank.zip",
         testing::zip_bytes({{"Pack/Tank/mod-info.txt", "title: Tank"}, {"Pack/Tank/tank.ini", "[core]"}}),
         {},
         "REJECT:压缩包内未找到 .rwmod 文件，已拒绝下载"},
        {"a .rwmod member",
         ".rwmod",
         "http://h/get?id=1",
         testing::zip_bytes({{"readme.txt", "read me"}, {"mods/Cool.RWMOD", inner_mod}, {"b.rwmod", "second"}}),
         {{"Name.rwmod", inner_mod}}},
        {"a .rwmod member with a GBK name",
         ".rwmod",
         "http://h/get?id=1",
         testing::zip_bytes({unflagged("\xcb\xb5\xc3\xf7.txt", "说明"), unflagged(GBK_BACKSLASH_MOD, inner_mod)}),
         {{"Name.rwmod", inner_mod}}},
        {"a mod folder with GBK names",
         ".rwmod",
         "http://h/f/Steel.zip",
         testing::zip_bytes({unflagged(GBK_STEEL + "/"), unflagged(GBK_STEEL + "/mod-info.txt", "title: 钢铁"),
                             unflagged(GBK_STEEL + "/" + GBK_UNITS + "/" + GBK_TANK_INI, "[core]")}),
         {{"Name/mod-info.txt", "title: 钢铁"}, {"Name/单位/坦克.ini", "[core]"}}},
        {"a mod folder with UTF-8-flagged Chinese names",
         ".rwmod",
         "http://h/f/Steel.zip",
         testing::zip_bytes({{"钢铁/mod-info.txt", "title: 钢铁"}, {"钢铁/单位/坦克.ini", "[core]"}}),
         {{"Name/mod-info.txt", "title: 钢铁"}, {"Name/单位/坦克.ini", "[core]"}}},
        {"a mod folder with unflagged UTF-8 names",
         ".rwmod",
         "http://h/f/Steel.zip",
         testing::zip_bytes({unflagged("钢铁/mod-info.txt", "title: 钢铁"), unflagged("钢铁/单位/坦克.ini", "[core]")}),
         {{"Name/mod-info.txt", "title: 钢铁"}, {"Name/单位/坦克.ini", "[core]"}}},
        {"a mod folder that would climb out",
         ".rwmod",
         "http://h/f/Tank.zip",
         testing::zip_bytes({{"Tank/mod-info.txt", "title: Tank"},
                             {"Tank/../../../evil.ini", "up"},
                             {"../Tank/x.ini", "up"},
                             {"C:\\Tank\\d.ini", "drive"},
                             {"Tank/link", "/etc/passwd", 0120777}}),
         {{"Name/d.ini", "drive"},
          {"Name/evil.ini", "up"},
          {"Name/link", "/etc/passwd"},
          {"Name/mod-info.txt", "title: Tank"},
          {"Name/x.ini", "up"}}},
        {"a map with its preview",
         ".tmx",
         "http://h/get?id=1",
         testing::zip_bytes({{"maps/"},
                             {"readme.txt", "read me"},
                             {"maps/Big Island.tmx", TMX},
                             {"maps/Big Island_map.png", PNG},
                             {"b.tmx", TMX + " "}}),
         {{"Name.tmx", TMX}, {"Name_map.png", PNG}}},
        {"a map with an upper-case preview",
         ".tmx",
         "http://h/f/Isle.zip",
         testing::zip_bytes({{"ISLE.TMX", TMX}, {"Isle_MAP.PNG", PNG}}),
         {{"Name.tmx", TMX}, {"Name_map.png", PNG}}},
        {"a map without a preview",
         ".tmx",
         "http://h/f/Isle.zip",
         testing::zip_bytes({{"isle.tmx", TMX}, {"other_map.png", PNG}, {"isle.png", PNG}}),
         {{"Name.tmx", TMX}}},
        {"a login page as a .rwmod", ".rwmod", "http://h/f/Tank.rwmod", LOGIN_PAGE, {}, WEB_MOD},
        {"a login page as a .tmx", ".tmx", "http://h/f/Isle.tmx", LOGIN_PAGE, {}, WEB_MAP},
        {"a login page as a mod .zip", ".rwmod", "http://h/f/Tank.zip", LOGIN_PAGE, {}, WEB_MOD},
        {"a login page as a map .zip", ".tmx", "http://h/f/Isle.zip", LOGIN_PAGE, {}, WEB_MAP},
        {"a login page from a script", ".rwmod", "http://h/attachment.php?aid=9", LOGIN_PAGE, {}, WEB_MOD},
        {"a truncated ZIP as a .rwmod", ".rwmod", "http://h/f/Tank.rwmod", truncated, {}, BAD_MOD},
        {"a truncated ZIP as a .tmx", ".tmx", "http://h/f/Isle.tmx", truncated, {}, BAD_MAP},
        {"a truncated ZIP as a mod .zip", ".rwmod", "http://h/f/Tank.zip", truncated, {}, BAD_MOD},
        {"a truncated ZIP as a map .zip", ".tmx", "http://h/f/Isle.zip", truncated, {}, BAD_MAP},
        {"a .tmx that is no map", ".tmx", "http://h/f/Isle.tmx", "Isle\n", {}, BAD_MAP},
        {"a login page as a .rwmod member",
         ".rwmod",
         "http://h/f/Tank.zip",
         testing::zip_bytes({{"Tank.rwmod", LOGIN_PAGE}}),
         {},
         WEB_MOD},
        {"a .rwmod member that is no archive",
         ".rwmod",
         "http://h/f/Tank.zip",
         testing::zip_bytes({{"Tank.rwmod", "mod data"}}),
         {},
         BAD_MOD},
        {"a .tmx member that is no map",
         ".tmx",
         "http://h/f/Isle.zip",
         testing::zip_bytes({{"isle.tmx", "not xml"}, {"isle_map.png", PNG}}),
         {},
         BAD_MAP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path root = temp / "mods" / (c.accepted == ".tmx" ? "maps" : "units");
        const fs::path download = temp / "_kel_tmp" / "Name.tmp";
        write_file(download, c.download);
        const DownloadTask task("t", c.address, download, 0);

        const std::string failure =
            failure_of([&] { finalize_resource(task, root / ("Name" + c.accepted), c.accepted); });
        EXPECT_EQ(failure, c.refusal);
        std::vector<std::string> expected;
        for (const auto& [path, content] : c.lands) {
            expected.push_back(fs::relative(root, temp.path()).generic_string() + "/" + path);
            EXPECT_EQ(read_file(root / platform::path_from_utf8(path)),
                      content == download_itself ? c.download : content)
                << path;
        }
        std::vector<std::string> found;
        for (const std::string& file : files_under(temp.path())) {
            found.push_back(platform::path_to_utf8(platform::path_from_utf8(file)));
        }
        EXPECT_EQ(found, expected);  // the download and every temporary file gone
        EXPECT_FALSE(fs::exists(temp / "_kel_tmp" / "Name.tmp.unpack"));
    }
}

// Nothing of a mod folder reaches the mods folder until all of it is unpacked.
TEST_F(FinalizeTest, AFailedOrCancelledUnpackLeavesNothingButTheDownload) {
    const fs::path mod = temp / "mods" / "units" / "Name.rwmod";
    const std::string damaged = "DAMAGED-" + std::string(3000, 'd') + "-END";
    write_zip(download, {{"Tank/mod-info.txt", "title: Tank"},
                         {"Tank/units/a.ini", "[core]"},
                         {"Tank/units/b.ini", damaged, std::nullopt, false}});
    const std::string archive = read_file(download);
    testing::corrupt_stored_data(download, damaged);
    EXPECT_NE(failure_of([&] { finalize_resource(task_for("http://h/Tank.zip"), mod, ".rwmod"); }), "");
    EXPECT_EQ(files_under(temp.path()), std::vector<std::string>{"_kel_tmp/Name.tmp"});

    write_file(download, archive);
    DownloadTask cancelled("mod_x", "http://h/Tank.zip", download, 0);
    cancelled.request_cancel();
    EXPECT_FALSE(finalize_resource(cancelled, mod, ".rwmod"));
    EXPECT_EQ(files_under(temp.path()), std::vector<std::string>{"_kel_tmp/Name.tmp"});
    EXPECT_FALSE(fs::exists(temp / "mods" / "units" / "Name"));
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

TEST_F(ExtractTest, ChineseNamesUnpackUnderTheirOwnNamesWithOrWithoutTheUtf8Flag) {
#ifdef _WIN32
    const testing::SystemOemCodePage chinese(L"936");
#endif
    write_zip(download, {unflagged(GBK_SAVES_DEFAULT, "saved"), {"地图/岛.tmx", TMX}});
    extract();
    EXPECT_EQ(read_file(game / platform::path_from_utf8("存档/默认.txt")), "saved");
    EXPECT_EQ(read_file(game / platform::path_from_utf8("地图/岛.tmx")), TMX);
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
