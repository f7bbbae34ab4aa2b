// The record of installed mods and maps, and the details the installed view shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/installed/installed_details.h"
#include "backend/installed/resource_records.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Gives the same record for the same title each time, so a test can build the expected value anew
// and compare it whole. `origin` is left at its default, which the details below show as "site".
ResourceRecord site_record(const std::string& title) {
    ResourceRecord record;
    record.title = title;
    record.downurl = "http://127.0.0.1:1/" + title + ".rwmod";
    record.bbsurl = "http://127.0.0.1:1/post/1";
    record.img = "http://127.0.0.1:1/" + title + ".png";
    record.etag = "\"v1\"";
    record.length = 10;
    record.size = 10;
    record.sha256 = std::string(64, 'a');
    record.installed_at = "2026-12-18T10:00:00Z";
    return record;
}

class ResourceStoreTest : public ::testing::Test {
protected:
    TempDir temp;
    fs::path file = temp / "resources.json";
    fs::path backup = temp / "resources.json.bak";
};

// Closing the first block destroys the store, so the second one can know the records only from the
// file.
TEST_F(ResourceStoreTest, RecordsSurviveARestartAndGoWithTheirResource) {
    {
        ResourceStore store(file);
        EXPECT_FALSE(fs::exists(file));  // nothing written until something is recorded
        store.put("mod", "坦克 模组", site_record("坦克 模组"));
        store.put("map", "Island", site_record("Island"));
    }
    const std::string text = read_file(file);
    EXPECT_THAT(text, ::testing::HasSubstr("\"坦克 模组\""));  // UTF-8 as it is, no \u escapes
    EXPECT_FALSE(fs::exists(temp / "resources.json.tmp"));

    ResourceStore again(file);
    EXPECT_EQ(again.find("mod", "坦克 模组"), site_record("坦克 模组"));
    EXPECT_EQ(again.find("map", "Island"), site_record("Island"));
    // Each kind has names of its own: "Island" exists as a map, not as a mod.
    EXPECT_FALSE(again.find("mod", "Island"));

    again.remove("mod", "坦克 模组");
    // `again` is still alive here, so the removal must have reached the file at once and not wait
    // for the destructor.
    EXPECT_FALSE(ResourceStore(file).find("mod", "坦克 模组"));
    EXPECT_TRUE(ResourceStore(file).find("map", "Island"));
}

// The inputs are an empty file, an object cut short, an object behind a byte order mark, and two
// valid JSON values that are not objects. All of them count as damaged.
TEST_F(ResourceStoreTest, ADamagedFileIsSetAsideAndTheRecordStartsAnew) {
    for (const std::string damaged : {"", "{\"mod\": {", "\xEF\xBB\xBF{}", "[1, 2]", "\"text\""}) {
        SCOPED_TRACE(damaged);
        // Without this, the backup of the round before could stand in for one that this round
        // failed to make.
        fs::remove(backup);
        write_file(file, damaged);
        testing::LogCapture log;
        ResourceStore store(file);
        EXPECT_TRUE(store.of_kind("mod").empty());
        // The damaged bytes are kept exactly as they were. The file itself is moved rather than
        // copied, so nothing lies at the old path until the next `put` writes a new record.
        EXPECT_EQ(read_file(backup), damaged);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(log.contains("安装记录文件无法读取")) << ::testing::PrintToString(log.lines());
        store.put("mod", "Tank", site_record("Tank"));
        EXPECT_TRUE(ResourceStore(file).find("mod", "Tank"));
    }
}

// One bad member does not spoil its record, nor one bad record the file. The title 5 becomes
// empty, the length "big" and the size -3 become 0, the unknown origin falls back to the site, and
// the good address survives. "Bad" is a number instead of an object, so it gives no record.
TEST_F(ResourceStoreTest, MembersOfTheWrongTypeCountAsAbsent) {
    write_file(file, R"({"mod": {"Tank": {"title": 5, "downurl": "http://x/t.rwmod", "length": "big",
                      "size": -3, "origin": "elsewhere"}, "Bad": 7}, "skin": {"x": {}}})");
    ResourceStore store(file);
    const auto record = store.find("mod", "Tank");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "");
    EXPECT_EQ(record->downurl, "http://x/t.rwmod");
    EXPECT_EQ(record->length, 0);
    EXPECT_EQ(record->size, 0);
    EXPECT_EQ(record->origin, ORIGIN_SITE);
    EXPECT_FALSE(store.find("mod", "Bad"));
    // The file parsed as an object, so it is not damaged and must not be set aside.
    EXPECT_FALSE(fs::exists(backup));
}

TEST(IsoUtcTest, WritesUtcSecondsWithAZ) {
    using namespace std::chrono;
    // The 900 milliseconds are cut off, not rounded up: 7.9 seconds are written as 07. Single
    // digits get a leading zero.
    const auto time = sys_days{year{2026} / December / 18} + hours{9} + minutes{5} + seconds{7} + milliseconds{900};
    EXPECT_EQ(iso_utc(time), "2026-12-18T09:05:07Z");
    EXPECT_EQ(iso_utc(sys_days{year{1999} / January / 1}), "1999-01-01T00:00:00Z");
}

class InstalledDetailsTest : public ::testing::Test {
protected:
    TempDir temp;
    fs::path root = temp / "units";
};

// The list of names decides what is shown and in which order, so the entries are Hand, Local, Pack
// and Tank at indices 0 to 3. Records only add to a name, and one without a name, like "Gone", is
// dropped.
TEST_F(InstalledDetailsTest, RecordsJoinWhatLiesOnDiskAndTheRestIsManual) {
    write_file(root / "Tank.rwmod", std::string(10, 't'));
    write_file(root / "Pack" / "a.ini", std::string(3, 'a'));  // a folder counts its files
    write_file(root / "Pack" / "deep" / "b.png", std::string(4, 'b'));
    write_file(root / "Local.rwmod", "12345");
    write_file(root / "Hand.rwmod", "12");
    KindRecords records;
    records["Tank"] = site_record("Tank");
    records["Pack"] = site_record("Pack");
    records["Pack"].img.clear();
    records["Local"] = site_record("Local");
    records["Local"].origin = ORIGIN_FILE;
    records["Gone"] = site_record("Gone");  // removed by hand: not listed

    const std::vector<std::string> names = {"Hand", "Local", "Pack", "Tank"};
    const Json details =
        installed_details(names, measure_installed(root, false), records, {{"Tank", "available"}, {"Pack", "current"}});
    ASSERT_EQ(details.size(), 4u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(details[i]["name"], names[i]);
    }
    EXPECT_EQ(details[0]["origin"], "manual");
    // Members without a value are left out rather than sent empty. The same goes for the cleared
    // picture of "Pack" below.
    EXPECT_FALSE(details[0].contains("title"));
    EXPECT_FALSE(details[0].contains("update"));
    EXPECT_EQ(details[0]["size"], 2);
    ASSERT_TRUE(details[0]["installed_at"].is_string());  // the file's modification time
    // The time depends on when the test runs, so only the shape is checked; each dot stands for
    // any one character.
    EXPECT_THAT(details[0]["installed_at"].get<std::string>(), ::testing::MatchesRegex("....-..-..T..:..:..Z"));

    EXPECT_EQ(details[1]["origin"], "file");
    // Files in subfolders count too: 3 bytes of "a.ini" and 4 of "deep/b.png".
    EXPECT_EQ(details[2]["size"], 7);
    EXPECT_FALSE(details[2].contains("img"));
    EXPECT_EQ(details[2]["update"], "current");
    EXPECT_EQ(details[3]["origin"], "site");
    EXPECT_EQ(details[3]["title"], "Tank");
    EXPECT_EQ(details[3]["bbsurl"], "http://127.0.0.1:1/post/1");
    EXPECT_EQ(details[3]["img"], "http://127.0.0.1:1/Tank.png");
    EXPECT_EQ(details[3]["installed_at"], "2026-12-18T10:00:00Z");
    EXPECT_EQ(details[3]["update"], "available");
}

// A recorded picture wins over the preview on disk, and the preview over nothing. Passing true to
// `measure_installed` treats the folder as maps, where a preview belongs to the map of the same
// name.
TEST_F(InstalledDetailsTest, AMapWithoutARecordedPictureShowsItsPreview) {
    const fs::path maps = temp / "maps";
    write_file(maps / "Isle.tmx", "<map/>");
    write_file(maps / "Isle_map.png", "png");
    write_file(maps / "Site.tmx", "<map/>");
    write_file(maps / "Site_map.png", "png");
    write_file(maps / "Lone.tmx", "<map/>");
    write_file(maps / "Orphan_map.png", "png");  // no map beside it: an entry of its own
    KindRecords records;
    records["Site"] = site_record("Site");
    const Json details =
        installed_details({"Isle", "Lone", "Orphan_map", "Site"}, measure_installed(maps, true), records, {});
    EXPECT_EQ(details[0]["img"], "/installed/map/Isle");
    // Six bytes of "<map/>" and three of "png".
    EXPECT_EQ(details[0]["size"], 9);  // the preview counts with its map
    EXPECT_FALSE(details[1].contains("img"));
    EXPECT_FALSE(details[2].contains("img"));
    EXPECT_EQ(details[3]["img"], "http://127.0.0.1:1/Site.png");  // the recorded one comes first
}

// The file's digest is the plain SHA-256 of its bytes, checked against the well-known value for
// "abc".
TEST_F(InstalledDetailsTest, DigestsTellContentApart) {
    write_file(root / "a.rwmod", "abc");
    write_file(root / "b" / "x.ini", "abc");
    EXPECT_EQ(content_sha256(root / "a.rwmod"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string folder = content_sha256(root / "b");
    // The new content has the same length, so only a digest that reads the files inside the folder
    // can differ.
    write_file(root / "b" / "x.ini", "abd");
    EXPECT_NE(content_sha256(root / "b"), folder);
    // A missing path must throw, not yield a digest that could be mistaken for that of some
    // content.
    EXPECT_THROW(content_sha256(root / "missing.rwmod"), std::runtime_error);
}

}  // namespace
}  // namespace tolvane
