/*
 * Checks the path a background image takes through the bridge: a dialog answer names a file, the
 * file is copied into the application's backgrounds folder as bg plus an extension, and the result
 * carries the copy's path and the content as a data URI. The fake window has to be attached and
 * given its answer or failure before a pick, since the dialog is answered from it during the call.
 * The last test comes from the other side: it stores values in the configuration and reads the
 * image back from there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "backend/bridge/bridge.h"
#include "backend/config/config.h"
#include "platform/platform.h"
#include "support/fake_window.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::LogCapture;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;

class BridgeBackgroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(backgrounds);
        config = std::make_shared<Config>(temp / "config.json");
        bridge = std::make_unique<Bridge>(config, application);
        window = std::make_shared<FakeWindow>();
        attach_window(*bridge, window);
    }
    void TearDown() override { fs::remove_all(backgrounds); }

    Json pick(const fs::path& chosen) {
        window->set_dialog_answer({platform::path_to_utf8(chosen)});
        return bridge->pick_background_image();
    }

    // Takes any JSON value rather than a string, so that a test can also store null, a number or a
    // boolean as the image setting.
    void store_background(const Json& value) {
        Json appearance = Json::object();
        appearance["background_image"] = value;
        Json update = Json::object();
        update["appearance"] = appearance;
        bridge->update_config(update);
    }

    // Has to stay the first member: the two paths below are built from it in declaration order,
    // and it is destroyed after the bridge and config that use the folder.
    TempDir temp;
    // Tests run from the build's tests folder, which counts as a packaged program.
    // The launcher keeps its copies beside config.json: a folder of its own here.
    const fs::path application = temp / "app";
    const fs::path backgrounds = application / "backgrounds";
    std::shared_ptr<Config> config;
    std::unique_ptr<Bridge> bridge;
    std::shared_ptr<FakeWindow> window;
};

TEST_F(BridgeBackgroundTest, WithoutAWindowNothingOpens) {
    Bridge lonely(config, application);
    EXPECT_EQ(lonely.pick_background_image(), Json::parse(R"({"ok": false, "error": "窗口未就绪"})"));
}

TEST_F(BridgeBackgroundTest, OffersImagesFirstThenAllFiles) {
    bridge->pick_background_image();
    const std::vector<FileFilter> shown_filters = window->last_dialog_filters();
    ASSERT_EQ(shown_filters.size(), 2u);
    EXPECT_EQ(shown_filters[0].label, "图片文件 (*.png;*.jpg;*.jpeg;*.bmp;*.webp)");
    EXPECT_EQ(shown_filters[0].patterns, (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.webp"}));
    EXPECT_EQ(shown_filters[1].label, "所有文件 (*.*)");
    EXPECT_EQ(shown_filters[1].patterns, std::vector<std::string>{"*"});
}

TEST_F(BridgeBackgroundTest, CopiesTheChoiceUnderItsLowerCaseExtension) {
    struct Case {
        std::string name;
        std::string copy;
        std::string mime;
    };
    // The extension gives both the copy's name and the MIME type. Photo.JPG is lowered to bg.jpg;
    // a name with no extension, a bare final dot or just a leading dot falls back to png. An
    // extension without a known type is kept in the name but reported as image/png.
    const std::vector<Case> cases = {
        {"Photo.JPG", "bg.jpg", "image/jpeg"},
        {"shot.jpeg", "bg.jpeg", "image/jpeg"},
        {"plain.png", "bg.png", "image/png"},
        {"old.Bmp", "bg.bmp", "image/bmp"},
        {"modern.webp", "bg.webp", "image/webp"},
        {"no_extension", "bg.png", "image/png"},
        {"ends.with.dot.", "bg.png", "image/png"},
        {".hidden", "bg.png", "image/png"},
        {"notes.unknownext", "bg.unknownext", "image/png"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = temp / c.name;
        write_file(source, "hello");
        const Json result = pick(source);
        ASSERT_EQ(result["ok"], true) << result.dump();
        EXPECT_EQ(result["path"], platform::path_to_utf8(backgrounds / c.copy));
        EXPECT_EQ(read_file(backgrounds / c.copy), "hello");
        // The five bytes of "hello" fill one group of three and leave two over, hence the single =
        // at the end.
        EXPECT_EQ(result["data_uri"], "data:" + c.mime + ";base64,aGVsbG8=");
        EXPECT_TRUE(
            log.contains("[INFO] backend.bridge: 已设置背景图：" + platform::path_to_utf8(backgrounds / c.copy)));
    }
    // Earlier copies with other extensions stay.
    EXPECT_TRUE(fs::exists(backgrounds / "bg.jpg"));
    EXPECT_TRUE(fs::exists(backgrounds / "bg.webp"));
}

TEST_F(BridgeBackgroundTest, TheCopyKeepsTheTimestampAndReplacesAnEarlierOne) {
    const fs::path source = temp / "a.png";
    write_file(source, "first");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(source, past);
    ASSERT_EQ(pick(source)["ok"], true);
    // The source keeps what its file system can hold of `past` (whole seconds on Windows).
    EXPECT_EQ(fs::last_write_time(backgrounds / "bg.png"), fs::last_write_time(source));
    // Guards the equality above, which would also hold if both files carried the current time; the
    // second allows for rounding.
    EXPECT_LT(fs::last_write_time(backgrounds / "bg.png"), past + std::chrono::seconds(1));

    write_file(temp / "b.png", "second");
    ASSERT_EQ(pick(temp / "b.png")["ok"], true);
    EXPECT_EQ(read_file(backgrounds / "bg.png"), "second");
}

TEST_F(BridgeBackgroundTest, AnEmptyFileGivesAnEmptyPayload) {
    write_file(temp / "empty.png", "");
    EXPECT_EQ(pick(temp / "empty.png")["data_uri"], "data:image/png;base64,");
}

TEST_F(BridgeBackgroundTest, EncodesBinaryContentAsPlainBase64) {
    std::string bytes;
    // As 7 and 256 share no factor, the pattern runs through all 256 byte values, zero and those
    // above 0x7f included.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7) % 256);
    write_file(temp / "big.png", bytes);
    const std::string uri = pick(temp / "big.png")["data_uri"];
    const std::string prefix = "data:image/png;base64,";
    ASSERT_THAT(uri, StartsWith(prefix));
    const std::string encoded = uri.substr(prefix.size());
    // Rounds up to whole groups of three: 200000 bytes make 66667 groups and so 266668 characters.
    EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(encoded.substr(0, 8), "AAcOFRwj");  // 00 07 0e 15 1c 23
}

TEST_F(BridgeBackgroundTest, CancelFailureAndMissingFiles) {
    LogCapture log;
    window->set_dialog_answer({});
    EXPECT_EQ(bridge->pick_background_image(), Json::parse(R"({"ok": false, "canceled": true})"));

    window->set_dialog_failure("no display");
    EXPECT_EQ(bridge->pick_background_image()["error"], "打开文件选择框失败：no display");
    EXPECT_TRUE(log.contains("[WARNING] backend.bridge: 打开文件选择框失败：no display"));
    // Takes the failure away again; otherwise the picks below would not get as far as their
    // answers.
    window->set_dialog_failure(std::nullopt);

    EXPECT_EQ(pick(temp / "gone.png")["error"], "所选文件不存在");
    fs::create_directories(temp / "folder.png");
    EXPECT_EQ(pick(temp / "folder.png")["error"], "所选文件不存在");
    // Both rejected choices end in .png, so a copy made in spite of the error would have landed
    // here.
    EXPECT_FALSE(fs::exists(backgrounds / "bg.png"));
}

TEST_F(BridgeBackgroundTest, ChoosingTheCopyItselfIsACopyFailure) {
    write_file(temp / "a.png", "picture");
    const fs::path copy = platform::path_from_utf8(pick(temp / "a.png")["path"].get<std::string>());
    LogCapture log;

    const Json again = pick(copy);
    EXPECT_EQ(again["ok"], false);
    EXPECT_THAT(again["error"].get<std::string>(), StartsWith("复制背景图失败："));
    // Source and target are one file here, so a copy that emptied its target first would destroy
    // the picture.
    EXPECT_EQ(read_file(copy), "picture");
    EXPECT_TRUE(log.contains("[ERROR] backend.bridge: 复制背景图失败："));

    // The same file under another name (a hard link) is caught too.
    fs::create_hard_link(copy, temp / "alias.png");
    // Comparing the two paths would not catch this, because the names differ while the file behind
    // them is the same.
    EXPECT_EQ(pick(temp / "alias.png")["ok"], false);
    EXPECT_EQ(read_file(copy), "picture");
}

TEST_F(BridgeBackgroundTest, AFolderThatCannotBeMadeIsACopyFailure) {
    fs::create_directories(backgrounds.parent_path());
    // A regular file takes the folder's name, so the folder cannot be created and the copy has
    // nowhere to go.
    write_file(backgrounds, "a file where the folder should be");
    write_file(temp / "a.png", "picture");
    const Json result = pick(temp / "a.png");
    fs::remove(backgrounds);
    EXPECT_EQ(result["ok"], false);
    EXPECT_THAT(result["error"].get<std::string>(), StartsWith("复制背景图失败："));
}

TEST_F(BridgeBackgroundTest, ImageDataFollowsTheSetting) {
    LogCapture log;
    EXPECT_EQ(bridge->background_image_data(), Json::parse(R"({"ok": true, "data": ""})"));
    EXPECT_TRUE(log.lines().empty());

    write_file(temp / "wall.JPEG", "jpg!");
    store_background(platform::path_to_utf8(temp / "wall.JPEG"));
    // The upper-case extension still gives image/jpeg, and the four bytes of "jpg!" leave one
    // over, hence two = signs.
    EXPECT_EQ(bridge->background_image_data()["data"], "data:image/jpeg;base64,anBnIQ==");

    fs::remove(temp / "wall.JPEG");
    // Two calls must give two warnings: the file is looked for each time, and a missing one is no
    // error to the caller.
    for (int call = 0; call < 2; ++call) EXPECT_EQ(bridge->background_image_data()["data"], "");
    EXPECT_EQ(log.matching("[WARNING] backend.bridge: 背景图文件不存在：" + platform::path_to_utf8(temp / "wall.JPEG"))
                  .size(),
              2u);

    // These values count as no image set, even those that are not strings; the 5 stored below is
    // not among them and makes the call throw.
    for (const Json& empty : {Json(nullptr), Json(""), Json(0), Json(false)}) {
        store_background(empty);
        EXPECT_EQ(bridge->background_image_data()["data"], "") << empty.dump();
    }
    store_background(5);
    EXPECT_THROW(bridge->background_image_data(), std::invalid_argument);

    Json update = Json::object();
    // Puts a string where the section is otherwise an object. The call then answers as if no image
    // were set; had the 5 stored before survived, it would throw again.
    update["appearance"] = "dark";
    bridge->update_config(update);
    EXPECT_EQ(bridge->background_image_data(), Json::parse(R"({"ok": true, "data": ""})"));
}

}  // namespace
}  // namespace tolvane
