/*
 * Exercises the bridge's catalogue: the rule that turns titles into folder names, the listing of
 * installed mods and maps, and searches on a resource site. A search result's title goes through
 * the folder name rule, and the outcome is looked up among the installed names to mark the item.
 * Those names are gathered on first need and kept until the game folder is set again, so a test
 * that changes files after a listing must call point_game_at before new names can show. One fake
 * site serves the whole fixture and is reset before each test, while config and game folder are
 * made afresh.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "backend/bridge/bridge.h"
#include "backend/common/text.h"
#include "backend/config/config.h"
#include "platform/platform.h"
#include "support/fake_site.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeSite;
using ::testing::HasSubstr;
using testing::SearchAnswer;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;

TEST(FolderNameRule, TurnsTitlesIntoFolderNames) {
    // Each of these characters takes three bytes in UTF-8, so the limit of 60 characters leaves
    // 180 of the 210 bytes.
    const std::string seventy_chinese = [] {
        std::string text;
        for (int i = 0; i < 70; ++i) text += "模";
        return text;
    }();
    struct Case {
        std::string title;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"a/b:c", "a_b_c"},
        {"a//b", "a_b"},
        {"a/:b", "a_b"},
        {"a / b", "a _ b"},
        {"  My   Mod\t Pack  ", "My Mod Pack"},
        {"???", "_"},
        {" /a/ ", "_a_"},
        {"\\*\"<>|", "_"},
        {"", "untitled"},
        {"    ", "untitled"},
        {"\u3000\u2028\u0085", "untitled"},
        {"模组\u3000名称", "模组 名称"},
        {"a\u00a0\u2003b", "a b"},
        {std::string(59, 'x') + " yz", std::string(59, 'x') + " "},
        {seventy_chinese, seventy_chinese.substr(0, 180)},
        {"v1.2. ", "v1.2."},
        {"bell\x07", "bell\x07"},
        {"\u200bzero width", "\u200bzero width"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string folder = _sanitize_folder_name(c.title);
        EXPECT_EQ(folder, c.folder);
        EXPECT_LE(utf8_to_utf32(folder).size(), 60u);
    }
    EXPECT_EQ(_sanitize_folder_name("abcdef", 3), "abc");

    // Text no file name can hold fails instead of becoming another, shorter path.
    for (const std::string& bad :
         {std::string("Tank\0.rwmod", 11), std::string("\xff\xfeTank"), std::string("Tank\xe6\xa8")}) {
        SCOPED_TRACE(bad);
        // Covers an embedded NUL, bytes that are not UTF-8 and a character cut off midway. The
        // first string needs its explicit length of 11, or it would end at "Tank".
        EXPECT_THROW(_sanitize_folder_name(bad), std::invalid_argument);
    }
}

// A bridge on a temporary config.json whose resource site is the fake one and whose
// game folder is empty at first.
class BridgeCatalogueTest : public ::testing::Test {
protected:
    // Runs once for the fixture, so the tests share one running site; whatever a test makes it
    // answer is undone by the reset in SetUp.
    static void SetUpTestSuite() {
        site = new FakeSite();
        site->start();
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }

    // The settings reach the bridge through the file, so config.json has to be written before
    // Config is made from it.
    void SetUp() override {
        site->reset();
        fs::create_directories(game_dir);
        Json settings = Json::object();
        settings["game_install_path"] = platform::path_to_utf8(game_dir);
        settings["resource_site_url"] = site->root() + "/";
        write_file(temp / "config.json", settings.dump());
        config = std::make_shared<Config>(temp / "config.json");
        bridge = std::make_unique<Bridge>(config, config->path().parent_path());
    }

    // Also called with the unchanged folder, just for its side effect of dropping the kept sets of
    // installed names.
    void point_game_at(const fs::path& folder) {
        Json update = Json::object();
        update["game_install_path"] = platform::path_to_utf8(folder);
        bridge->update_config(update);
    }

    static std::vector<std::string> names(const Json& list) { return list.get<std::vector<std::string>>(); }

    static FakeSite* site;
    TempDir temp;
    fs::path game_dir = temp / "game";
    // SetUp creates the game folder but not this one, so a test starts with a missing resource
    // root.
    fs::path mods = game_dir / "mods" / "units";
    fs::path maps = game_dir / "mods" / "maps";
    std::shared_ptr<Config> config;
    std::unique_ptr<Bridge> bridge;
};

FakeSite* BridgeCatalogueTest::site = nullptr;

TEST_F(BridgeCatalogueTest, ListsInstalledNamesSortedByCodePoint) {
    fs::create_directories(mods / "B");
    // Shares its stem with a.txt below, and the two yield a single "a". Only the last extension
    // goes, so x.b.rwmod becomes "x.b", and .cfg keeps its whole name.
    write_file(mods / "a.rwmod", "");
    write_file(mods / "a.txt", "");
    write_file(mods / "c", "");
    write_file(mods / "x.b.rwmod", "");
    write_file(mods / ".cfg", "");
    write_file(mods / platform::path_from_utf8("模组.rwmod"), "");
    fs::create_directories(mods / "B" / "nested");  // no recursion
#ifdef _WIN32
    // Capital B comes before small a because the order follows code points, not the alphabet; the
    // Chinese name sorts last.
    EXPECT_THAT(names(bridge->list_installed("mod")), ElementsAre(".cfg", "B", "a", "c", "x.b", "模组"));
#else
    write_file(mods / "notes.", "");  // Windows drops a name's final dot
    write_file(temp / "elsewhere" / "linked.rwmod", "");
    fs::create_directories(temp / "elsewhere" / "folder");
    fs::create_symlink(temp / "elsewhere" / "linked.rwmod", mods / "Link.rwmod");
    fs::create_symlink(temp / "elsewhere" / "folder", mods / "LinkedDir");
    // This link leads nowhere and is missing from the expected names, while the two links that
    // resolve are listed like ordinary entries.
    fs::create_symlink(temp / "nowhere.rwmod", mods / "dead.rwmod");
    EXPECT_THAT(names(bridge->list_installed("mod")),
                ElementsAre(".cfg", "B", "Link", "LinkedDir", "a", "c", "notes.", "x.b", "模组"));
#endif
    EXPECT_EQ(bridge->list_installed("map"), Json::array());
}

TEST_F(BridgeCatalogueTest, AnyKindButModListsTheMaps) {
    write_file(maps / "Island.tmx", "");
    // "MOD" shows that the comparison is case-sensitive; null and a number are not rejected but
    // list the maps as well.
    for (const Json& kind : {Json("map"), Json("skin"), Json("MOD"), Json(nullptr), Json(5)}) {
        EXPECT_THAT(names(bridge->list_installed(kind)), ElementsAre("Island")) << kind.dump();
    }
}

TEST_F(BridgeCatalogueTest, InstalledSetsStayUntilDropped) {
    // Missing root: empty, and creating it later changes nothing until the sets are dropped.
    EXPECT_EQ(bridge->list_installed("mod"), Json::array());
    const Json before = bridge->search_mods("", 1);
    for (const auto& item : before["items"]) EXPECT_FALSE(item["installed"].get<bool>());

    write_file(mods / "Tiny Units.rwmod", "");
    write_file(maps / "Frozen Lake.tmx", "");
    // A fresh look at the disk would find Tiny Units by now, so the empty answer must come from
    // the first call's set.
    EXPECT_EQ(bridge->list_installed("mod"), Json::array());

    // A failed search leaves the sets as they were.
    site->answer_with(SearchAnswer::code_500);
    EXPECT_FALSE(bridge->search_mods("", 1)["error"].is_null());
    EXPECT_EQ(bridge->list_installed("mod"), Json::array());
    site->reset();

    // Naming the game folder again drops both sets, even with the same value.
    point_game_at(game_dir);
    EXPECT_THAT(names(bridge->list_installed("mod")), ElementsAre("Tiny Units"));
    EXPECT_THAT(names(bridge->list_installed("map")), ElementsAre("Frozen Lake"));
}

TEST_F(BridgeCatalogueTest, SearchMarksItemsWithKindFolderAndInstalled) {
    // The site's title "Tank Pack: Reloaded" turns into this stem: the colon becomes an underscore
    // and the space after it stays.
    write_file(mods / "Tank Pack_ Reloaded.zip", "");  // any extension counts
    // Names are compared as listed, so this must not match "Air Superiority" even on a file system
    // that ignores case.
    fs::create_directories(mods / "air superiority");  // the match is case-sensitive

    const Json result = bridge->search_mods("", 1);
    ASSERT_TRUE(result["error"].is_null());
    ASSERT_EQ(result["items"].size(), 8u);
    const Json& tank = result["items"][0];
    EXPECT_EQ(tank["title"], "Tank Pack: Reloaded");
    EXPECT_EQ(tank["kind"], "mod");
    EXPECT_EQ(tank["folder"], "Tank Pack_ Reloaded");
    EXPECT_EQ(tank["installed"], true);
    // The site's own members reach the page unchanged.
    EXPECT_EQ(tank["downurl"], site->root() + "/files/mods/mod-01.zip");
    EXPECT_EQ(tank["img"], site->root() + "/img/mod-01.svg");
    EXPECT_EQ(tank["bbsurl"], site->root() + "/bbs/thread-mod-01.html");
    EXPECT_EQ(tank["author"], "steelcat");
    EXPECT_EQ(tank["id"], 1001);
    const Json& air = result["items"][4];
    EXPECT_EQ(air["title"], "Air Superiority");
    EXPECT_EQ(air["installed"], false);

    const Json found = bridge->search_maps("  冰封  ", Json(nullptr));
    ASSERT_EQ(found["items"].size(), 1u);
    EXPECT_EQ(found["items"][0]["kind"], "map");
    EXPECT_EQ(found["items"][0]["folder"], "冰封峡谷");
    // Field 1 of the form is the keyword and field 2 the page; the spaces around the keyword are
    // gone before it is sent.
    EXPECT_EQ(site->last_search()->form_fields()[1].second, "冰封");
}

TEST_F(BridgeCatalogueTest, OwnKeysOverwriteTheSitesAndAMissingTitleIsUntitled) {
    fs::create_directories(maps / "untitled");
    // The first item has no title and so matches the "untitled" folder made above. The second
    // brings its own kind, folder and installed values, which must give way to the bridge's.
    site->set_raw_answer(
        R"({"code": 200, "data": [{"downurl": "u"}, {"title": "a/:b", "kind": "site", "folder": "x", "installed": "y"}]})");
    const Json items = bridge->search_maps("", 1)["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["folder"], "untitled");
    EXPECT_EQ(items[0]["installed"], true);
    EXPECT_EQ(items[1]["kind"], "map");
    EXPECT_EQ(items[1]["folder"], "a_b");
    EXPECT_EQ(items[1]["installed"], false);
}

TEST_F(BridgeCatalogueTest, FailedSearchesBecomeErrorRecords) {
    site->answer_with(SearchAnswer::code_500);
    const Json api_error = bridge->search_mods("", 1);
    // A failed search keeps the shape of a result, with an empty list beside the error text, so a
    // caller can read both members either way.
    EXPECT_EQ(api_error["items"], Json::array());
    EXPECT_EQ(api_error["error"], "API 返回错误：code=500 message=服务器内部错误");

    site->answer_with(SearchAnswer::broken_transfer);
    EXPECT_THAT(bridge->search_maps("", 1)["error"].get<std::string>(), StartsWith("网络请求失败："));

    // An empty result page is no error.
    site->reset();
    const Json empty = bridge->search_maps("nothing like this", 1);
    EXPECT_EQ(empty["items"], Json::array());
    EXPECT_TRUE(empty["error"].is_null());
}

TEST_F(BridgeCatalogueTest, PageAndKeywordArguments) {
    bridge->search_mods("", Json(nullptr));
    EXPECT_EQ(site->last_search()->form_fields()[2].second, "1");
    // A whole number given as a float is accepted and sent as "2", not "2.0"; a null keyword is
    // accepted too.
    bridge->search_mods(Json(nullptr), 2.0);
    EXPECT_EQ(site->last_search()->form_fields()[2].second, "2");
    bridge->search_mods("", 3);
    EXPECT_EQ(site->last_search()->form_fields()[2].second, "3");

    // Compared again at the end to prove that the rejected arguments below were stopped before a
    // request went out.
    const int before = site->search_count();
    for (const Json& page : {Json("2"), Json(true), Json::array(), Json::object()}) {
        try {
            bridge->search_mods("", page);
            ADD_FAILURE() << "page " << page.dump() << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr("page"));
        }
    }
    for (const Json& keyword : {Json(5), Json(false), Json::array({"a"})}) {
        try {
            bridge->search_maps(keyword, 1);
            ADD_FAILURE() << "keyword " << keyword.dump() << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr("keyword"));
        }
    }
    EXPECT_EQ(site->search_count(), before);
}

TEST_F(BridgeCatalogueTest, BadItemsFailTheCall) {
    // One bad entry fails the call as a whole; the good item before it is not returned on its own.
    site->set_raw_answer(R"({"code": 200, "data": [{"title": "ok"}, 7]})");
    EXPECT_THROW(bridge->search_mods("", 1), std::runtime_error);
    site->set_raw_answer(R"({"code": 200, "data": [{"title": 12}]})");
    EXPECT_THROW(bridge->search_mods("", 1), std::runtime_error);
    // A null title is an error, unlike a missing one, which becomes "untitled".
    site->set_raw_answer(R"({"code": 200, "data": [{"title": null}]})");
    EXPECT_THROW(bridge->search_mods("", 1), std::runtime_error);
    // The JSON escape decodes to a NUL inside the title, which the folder name rule refuses; hence
    // invalid_argument here instead of runtime_error.
    site->set_raw_answer(R"({"code": 200, "data": [{"title": "Tank\u0000.rwmod"}]})");
    EXPECT_THROW(bridge->search_mods("", 1), std::invalid_argument);
}

TEST_F(BridgeCatalogueTest, OnlyAResourceRootThatIsNotThereIsAnEmptySet) {
    struct Case {
        std::string what;
        std::function<void()> make;
        bool fails;
    };
    std::vector<Case> cases = {
        {"missing", [] {}, false},
        {"mods is a file", [&] { write_file(game_dir / "mods", ""); }, false},
        {"mods/units is a file", [&] { write_file(mods, ""); }, false},
    };
#ifndef _WIN32  // links need rights that Windows users seldom have
    const auto link_mods_to = [&](const fs::path& target) {
        fs::create_directories(mods.parent_path());
        fs::create_symlink(target, mods);
    };
    cases.push_back({"mods/units is a dangling link", [&] { link_mods_to(temp / "nowhere"); }, false});
    // The target is relative to the link's own folder, so "units" names the link itself. Following
    // it ends in an error other than "not found", which must not pass for an empty root.
    cases.push_back({"mods/units is a link to itself", [&] { link_mods_to("units"); }, true});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left before the sets are dropped, so that the listing
        // below sees just the state this case makes.
        fs::remove_all(game_dir / "mods");
        point_game_at(game_dir);  // drops both sets
        c.make();
        if (!c.fails) {
            EXPECT_EQ(bridge->list_installed("mod"), Json::array());
            continue;
        }
        try {
            bridge->list_installed("mod");
            ADD_FAILURE() << "an unexaminable root passed for an empty one";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr("无法读取资源文件夹"));
        }
        // No empty set stayed behind: once the root is sound, the next call looks again.
        fs::remove(mods);
        write_file(mods / "Fixed.rwmod", "");
        EXPECT_THAT(names(bridge->list_installed("mod")), ElementsAre("Fixed"));
    }
}

#ifndef _WIN32  // Unix rights and a child without them
TEST_F(BridgeCatalogueTest, AResourceRootThatCannotBeListedFailsTheCall) {
    // A folder its user may see but not read (the listing fails), or one inside a
    // folder it may not enter (examining the root fails); the calls run in a child
    // without root's rights, since root reads any folder.
    fs::create_directories(mods);
    const fs::perms passable = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    // Opens the way down to the resource root for another user; otherwise the child could fail at
    // an outer folder instead of the one closed on purpose.
    for (const fs::path& folder : {temp.path(), game_dir, game_dir / "mods"}) {
        fs::permissions(folder, passable);
    }
    // Reports to the parent through its exit code: 0 when both calls failed with the expected
    // message, 1 when a listing succeeded, 2 when root's rights could not be given up, 3 for
    // another message.
    const auto list_without_rights = [this] {
        constexpr uid_t NOBODY = 65534;
        if (::geteuid() == 0 && ::setuid(NOBODY) != 0) std::_Exit(2);
        for (int call = 0; call < 2; ++call) {  // the set stays absent, so the second call lists again
            try {
                bridge->list_installed("mod");
                std::_Exit(1);
            } catch (const std::runtime_error& error) {
                if (std::string(error.what()).find("无法读取资源文件夹") == std::string::npos) std::_Exit(3);
            }
        }
        std::_Exit(0);
    };
    // This style starts the test program anew for the child instead of carrying on from a bare
    // fork, which is unreliable once a process has several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const fs::path& closed : {mods, game_dir / "mods"}) {
        SCOPED_TRACE(platform::path_to_utf8(closed));
        fs::permissions(closed, fs::perms::none);
        EXPECT_EXIT(list_without_rights(), ::testing::ExitedWithCode(0), "");
        // Gives the rights back so that the next round has just its own folder closed.
        fs::permissions(closed, passable);
    }
}
#endif

TEST_F(BridgeCatalogueTest, AClearRacingABuildNeverLeavesAStaleSet) {
    // Two game folders with different mods; the game folder flips while other
    // threads keep building the mod set.
    const fs::path other = temp / "other";
    write_file(mods / "alpha.rwmod", "");
    write_file(other / "mods" / "units" / "beta.rwmod", "");

    std::atomic<bool> done{false};
    // Counts answers that are neither complete set, such as an empty or a mixed one.
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto seen = names(bridge->list_installed("mod"));
                if (seen != std::vector<std::string>{"alpha"} && seen != std::vector<std::string>{"beta"}) ++odd;
            }
        });
    }
    int stale = 0;
    for (int round = 0; round < 150; ++round) {
        const bool to_other = round % 2 == 0;
        point_game_at(to_other ? other : game_dir);
        // A reader may have begun listing the old folder before the switch and finish after it. If
        // that late result were kept, round 0 would see alpha here although the game folder
        // already points at beta.
        if (names(bridge->list_installed("mod")) != std::vector<std::string>{to_other ? "beta" : "alpha"}) ++stale;
    }
    // Has to be set before the joins, or the readers would loop for ever. Mismatches are counted
    // and checked after the joins, because leaving the test with threads still joinable would end
    // the program.
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(odd.load(), 0);
}

}  // namespace
}  // namespace tolvane
