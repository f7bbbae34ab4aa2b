/*
 * Decides from a dropped item's name, its folder flag and the current screen whether it installs
 * as a mod or a map. Exactly one field of the answer is filled: the kind on acceptance, the
 * refusal text otherwise.
 */
#include "backend/installed/dropped_files.h"

#include "backend/common/text.h"

namespace tolvane {
namespace {

struct ExtensionKind {
    const char* extension;
    const char* kind;
};
constexpr ExtensionKind EXTENSION_KINDS[] = {
    {".rwmod", "mod"},
    {".tmx", "map"},
};
constexpr const char* ZIP_EXTENSION = ".zip";

DropDecision refused(std::string text) {
    return {"", std::move(text)};
}

}  // namespace

DropDecision decide_dropped_file(std::string_view file_name, bool is_folder, std::string_view screen_kind) {
    const std::string name(file_name);
    if (is_folder) {
        return refused("无法安装文件夹：" + name + "（请拖入 .rwmod、.tmx 或 .zip 文件）");
    }
    // Lowered first because the table holds lower-case extensions: ".TMX" must match ".tmx".
    const std::string extension = to_lower_ascii(last_extension(name));
    for (const ExtensionKind& entry : EXTENSION_KINDS) {
        if (extension == entry.extension) {
            return {entry.kind, ""};
        }
    }
    if (extension == ZIP_EXTENSION) {
        // A .zip name does not tell mod from map, so the screen decides.
        if (screen_kind == "mod" || screen_kind == "map") {
            return {std::string(screen_kind), ""};
        }
        return refused("请在模组或地图页面拖入 .zip 文件：" + name);
    }
    return refused("不支持的文件：" + name + "（只能安装 .rwmod、.tmx 或 .zip 文件）");
}

}  // namespace tolvane
