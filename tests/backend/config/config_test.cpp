/*
 * Drives settings through their whole life: loaded from config.json, merged over the defaults,
 * changed in memory and written back. Most tests put raw bytes into a temporary folder, build a
 * Config on that path and compare what it holds with default_config(). Loading happens in the
 * constructor, so a test must write its file first, and the tests call save() before they look for
 * changes on disk. Text read back goes through parse_settings(). Warnings are checked in the
 * captured log, because neither loading nor saving throws in these cases.
 */
#include "backend/config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The fixture only names the two paths and creates neither file. The log capture exists before a
// test builds its Config, so it also catches what the constructor logs.
class ConfigTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir / "config.json"; }
    std::filesystem::path backup() const { return dir / "config.json.bak"; }

    TempDir dir;
    LogCapture log;
};

TEST_F(ConfigTest, NoFileGivesDefaultsAndWritesNothing) {
    Config config(file());
    EXPECT_EQ(config.all(), default_config());
    EXPECT_FALSE(std::filesystem::exists(file()));
    const auto install = config.get("game_install_path").get<std::string>();
    EXPECT_TRUE(std::filesystem::path(install).is_absolute()) << install;
#ifdef _WIN32
    EXPECT_EQ(install, "D:\\RustedWarfare");
#else
    EXPECT_TRUE(install.ends_with("Games/RustedWarfare")) << install;
#endif
}

TEST_F(ConfigTest, UnusableFilesAreSetAsideWithAWarning) {
    // The bad inputs fail at different points. 0xC3 opens a two-byte UTF-8 sequence that 0x28
    // cannot continue. An array, a text or a null at the top is valid JSON but not an object, and
    // 100000 nested brackets must end in a warning, not in an exhausted stack.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"syntax error", "{\"close_behavior\": "},
        {"byte-order mark", "\xEF\xBB\xBF{\"close_behavior\": \"exit\"}"},
        {"invalid UTF-8", "{\"last_launch_args\": \"\xC3\x28\"}"},
        {"array at the top", "[1, 2]"},
        {"text at the top", "\"exit\""},
        {"null at the top", "null"},
        {"nested far too deep", "{\"window\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // An existing backup is never replaced, so the one from the case before would keep this
        // case's file from being set aside.
        std::filesystem::remove(backup());
        write_file(file(), bytes);
        // Cleared so that the count of one below covers this case alone.
        log.clear();

        Config config(file());

        EXPECT_EQ(config.all(), default_config());
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_EQ(read_file(backup()), bytes);
        const auto warnings = log.matching("[WARNING] backend.config: 配置文件解析失败（");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("），已备份并回退默认值"), std::string::npos);
    }
}

TEST_F(ConfigTest, ExistingBackupIsKeptAndTheNextSaveRepairsTheFile) {
    write_file(backup(), "old backup");
    write_file(file(), "{broken");
    Config config(file());
    EXPECT_EQ(read_file(backup()), "old backup");
    // With the backup name taken, the broken file stays where it is until save() writes over it.
    EXPECT_EQ(read_file(file()), "{broken");
    config.save();
    EXPECT_EQ(parse_settings(read_file(file())), default_config());
}

TEST_F(ConfigTest, StoredWindowAndAppearanceAreMergedOneLevelDeep) {
    write_file(file(), R"({"window": {"width": 800}, "appearance": {"home_modules": {"launch": false}}, "extra": 1})");
    Config config(file());

    Json window = default_config()["window"];
    window["width"] = 800;
    EXPECT_EQ(config.get("window"), window);

    const Json appearance = config.get("appearance");
    EXPECT_EQ(appearance["theme"], "light");
    // Merging stops below the top-level key: "theme" keeps its default beside the stored value,
    // but "home_modules" is replaced whole and holds nothing except "launch".
    EXPECT_EQ(appearance["home_modules"], Json::parse(R"({"launch": false})"));
    EXPECT_EQ(config.get("extra"), 1);
    EXPECT_EQ(config.get("close_behavior"), "ask");
}

TEST_F(ConfigTest, StoredNullReplacesAnObjectDefault) {
    write_file(file(), R"({"window": null})");
    Config config(file());
    // A null is a stored value, not a missing one: it is not merged with the default object, and
    // the key still counts as present.
    EXPECT_TRUE(config.get("window").is_null());
    EXPECT_TRUE(config.contains("window"));
}

TEST_F(ConfigTest, SavedFileHasTheDocumentedFormat) {
    Config config(file());
    config.set("last_launch_args", "-nosound \"地图\"\t\\");
    // "zz_new" is given before "aa_new" so that a writer that sorts its keys would fail the order
    // check below.
    config.update(Json::parse(R"({"zz_new": {}, "aa_new": [], "game_exe_name": "RW.exe"})"));
    config.save();

    std::string text = read_file(file());
#ifdef _WIN32
    // Windows text files end their lines with CR LF, and only there.
    const std::string line_end = "\r\n";
#else
    const std::string line_end = "\n";
#endif
    size_t line_ends = 0;
    for (size_t at = text.find(line_end); at != std::string::npos; at = text.find(line_end, at + 1)) {
        ++line_ends;
    }
    // The counts are equal only if no line feed stands without its carriage return on Windows.
    EXPECT_EQ(line_ends, static_cast<size_t>(std::ranges::count(text, '\n'))) << "every line ends the platform's way";
    // From here the searches can use a plain line feed on each platform.
    std::erase(text, '\r');
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}') << "no line break after the closing brace";
    EXPECT_NE(text.find("\n  \"game_install_path\": \""), std::string::npos);
    // Quotes, tab and backslash are escaped, while the Chinese text stays as readable UTF-8.
    EXPECT_NE(text.find("\"last_launch_args\": \"-nosound \\\"地图\\\"\\t\\\\\""), std::string::npos);
    EXPECT_NE(text.find("\"download_speed_limit_kbps\": 0,"), std::string::npos);
    EXPECT_NE(text.find("\"zz_new\": {},\n  \"aa_new\": []\n}"), std::string::npos) << text;
    EXPECT_NE(text.find("    \"width\": 900,"), std::string::npos);
    // Known keys keep their place; new ones follow in order of arrival.
    EXPECT_LT(text.find("\"game_exe_name\": \"RW.exe\""), text.find("\"close_behavior\""));
    EXPECT_LT(text.find("\"appearance\""), text.find("\"zz_new\""));
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));

    Config reloaded(file());
    EXPECT_EQ(reloaded.all(), config.all());
}

TEST_F(ConfigTest, SaveIntoAFolderThatCannotBeCreatedOnlyWarns) {
    // A regular file in the place of the parent folder makes creating that folder fail on each
    // platform, whatever rights the user has.
    write_file(dir / "blocker", "a file where the folder should be");
    Config config(dir / "blocker" / "config.json");
    config.set("close_behavior", "exit");
    config.save();
    // A failed save leaves the settings in memory as they were set.
    EXPECT_EQ(config.get("close_behavior"), "exit");
    EXPECT_EQ(log.matching("[WARNING] backend.config: 保存配置失败：").size(), 1u);
}

TEST_F(ConfigTest, ItemAccessToAMissingKeyThrows) {
    Config config(file());
    EXPECT_THROW(config.at("no_such_key"), std::out_of_range);
    EXPECT_EQ(config.get("no_such_key", 7), 7);
}

TEST_F(ConfigTest, ConcurrentUpdatesAndSavesAlwaysLeaveAValidFile) {
    Config config(file());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&config, t] {
            for (int i = 0; i < 100; ++i) {
                Json update = Json::object();
                // Each thread has a key of its own, so no thread overwrites another's value and
                // the end result is known: 99 for each.
                update["writer_" + std::to_string(t)] = i;
                config.update(update);
                config.save();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each thread saves after its last update, so the last save of all must hold all four final
    // values. A save that wrote an older snapshot over a newer one would show here as a number
    // below 99 or a missing key.
    const Json saved = parse_settings(read_file(file()));
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(saved["writer_" + std::to_string(t)], 99);
    }
    EXPECT_EQ(saved, config.all());
}

}  // namespace
}  // namespace tolvane
