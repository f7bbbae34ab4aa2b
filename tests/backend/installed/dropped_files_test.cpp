/*
 * Runs `decide_dropped_file` over a table of file names, folder flags and open screens and checks
 * the kind chosen or the text of the refusal. For .rwmod and .tmx the extension decides in any
 * letter case, even on another screen, while a .zip takes its kind from the mod or map screen.
 * Folders are refused whatever their extension.
 */
#include "backend/installed/dropped_files.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(DroppedFiles, EachFileIsOfItsExtensionsKindAndAZipOfTheScreens) {
    // A name such as ".rwmod" is only a leading dot and a stem, so it has no extension and is
    // refused like "rwmod".
    const struct {
        const char* file;
        bool folder;
        const char* screen;
        const char* kind;     // empty: refused
        const char* refusal;  // a part of the refusal's text
    } cases[] = {
        {"Tank.rwmod", false, "", "mod", ""},
        {"Tank.RWMOD", false, "map", "mod", ""},
        {"Isle.tmx", false, "mod", "map", ""},
        {"海岛.TmX", false, "", "map", ""},
        {"Pack.zip", false, "mod", "mod", ""},
        {"Pack.ZIP", false, "map", "map", ""},
        {"Pack.zip", false, "", "", "请在模组或地图页面拖入 .zip 文件：Pack.zip"},
        {"Pack.zip", false, "skin", "", "请在模组或地图页面拖入 .zip 文件"},
        {"notes.txt", false, "mod", "", "不支持的文件：notes.txt"},
        {"rwmod", false, "mod", "", "不支持的文件：rwmod"},
        {".rwmod", false, "mod", "", "不支持的文件：.rwmod"},
        {"Tank.rwmod.part", false, "mod", "", "不支持的文件：Tank.rwmod.part"},
        {"Units.rwmod", true, "mod", "", "无法安装文件夹：Units.rwmod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " on '" + c.screen + "'");
        const DropDecision decision = decide_dropped_file(c.file, c.folder, c.screen);
        EXPECT_EQ(decision.kind, c.kind);
        if (*c.kind) {
            EXPECT_EQ(decision.refusal, "");
        } else {
            EXPECT_NE(decision.refusal.find(c.refusal), std::string::npos) << decision.refusal;
        }
    }
}

}  // namespace
}  // namespace tolvane
