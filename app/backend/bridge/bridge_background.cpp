// The user's background image.
#include "backend/bridge/bridge.h"

#include <algorithm>
#include <system_error>

#include "backend/bridge/page_results.h"
#include "backend/bridge/window.h"
#include "backend/common/files.h"
#include "backend/common/text.h"
#include "backend/config/config.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

// The chosen picture is kept as a copy under the application folder: Photo.JPG becomes
// backgrounds/bg.jpg. A later choice with the same extension overwrites it, while one with another
// extension gets its own file beside it.
constexpr const char* BACKGROUNDS_FOLDER = "backgrounds";
constexpr const char* COPY_STEM = "bg";
constexpr const char* FALLBACK_EXTENSION = ".png";
constexpr const char* FALLBACK_MIME = "image/png";

const std::vector<FileFilter>& image_filters() {
    static const std::vector<FileFilter> filters = {
        {"图片文件 (*.png;*.jpg;*.jpeg;*.bmp;*.webp)", {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.webp"}},
        {"所有文件 (*.*)", {"*"}},
    };
    return filters;
}

// `ok` is true even when `data_uri` is empty: background_image_data uses that form for having no
// picture to show.
Json image_data(const std::string& data_uri) {
    Json result = Json::object();
    result["ok"] = true;
    result["data"] = data_uri;
    return result;
}

// The stored image path; empty for a missing, null or otherwise empty value. A value
// that is set but is not text is an error for the caller.
std::string stored_image_path(const Json& appearance) {
    if (!appearance.is_object()) {
        return {};
    }
    const auto found = appearance.find("background_image");
    if (found == appearance.end()) {
        return {};
    }
    const Json& value = *found;
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // null, false, 0, [] and {} all count as no picture; true or 7 does not and throws below.
    const bool empty = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                       (value.is_number() && value.get<double>() == 0) ||
                       ((value.is_array() || value.is_object()) && value.empty());
    if (!empty) {
        throw std::invalid_argument("appearance.background_image 必须是文本");
    }
    return {};
}

// Copies `source` over `target` with its modification time. Returns the failure text, or empty.
std::string copy_with_times(const std::filesystem::path& source, const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    std::error_code error;
    // An existing folder is no error here, so this serves the first copy and later ones alike.
    fs::create_directories(target.parent_path(), error);
    if (error) {
        return error.message();
    }
    // Copying a file onto itself would truncate it first.
    if (fs::equivalent(source, target, error)) {
        return "所选文件就是当前的背景图副本：" + platform::path_to_utf8(target);
    }
    // When no copy exists yet, `equivalent` returns false, so a first copy also arrives here.
    platform::copy_file_with_times(source, target, error);
    return error ? error.message() : std::string();
}

}  // namespace

// Copies the chosen file and returns the copy's path and contents. It does not write
// `appearance.background_image`; the page has to store `path` through update_config for
// background_image_data to find it later.
Json Bridge::pick_background_image() {
    if (!_window) {
        return failed_result("窗口未就绪");
    }
    std::vector<std::string> chosen;
    try {
        chosen = _window->open_file_dialog(image_filters());
    } catch (const std::exception& error) {
        logger::channel(logger::BRIDGE_CHANNEL)->warn("打开文件选择框失败：{}", error.what());
        return failed_result(std::string("打开文件选择框失败：") + error.what());
    }
    if (chosen.empty()) {
        // A cancel carries no error text, only the `canceled` flag, so the page can tell it from a
        // failure.
        Json result = Json::object();
        result["ok"] = false;
        result["canceled"] = true;
        return result;
    }

    const std::filesystem::path source = platform::path_from_utf8(chosen.front());
    std::error_code error;
    // Also turns away folders and names typed for files that do not exist; the error code overload
    // keeps this from throwing.
    if (!std::filesystem::is_regular_file(source, error)) {
        return failed_result("所选文件不存在");
    }
    // Lower case makes .PNG and .png share one copy name. A file without an extension is stored as
    // bg.png.
    std::string extension = to_lower_ascii(last_extension(platform::path_to_utf8(source.filename())));
    if (extension.empty()) {
        extension = FALLBACK_EXTENSION;
    }
    std::filesystem::path target;
    std::string copy_error;
    // Building the path and copying can fail by exception as well as by returned text; both end in
    // `copy_error` and share one report.
    try {
        target = _application_folder / BACKGROUNDS_FOLDER / (COPY_STEM + extension);
        copy_error = copy_with_times(source, target);
    } catch (const std::exception& failure_to_locate) {
        copy_error = failure_to_locate.what();
    }
    if (!copy_error.empty()) {
        logger::channel(logger::BRIDGE_CHANNEL)->error("复制背景图失败：{}", copy_error);
        return failed_result("复制背景图失败：" + copy_error);
    }
    logger::channel(logger::BRIDGE_CHANNEL)->info("已设置背景图：{}", platform::path_to_utf8(target));

    Json result = Json::object();
    result["ok"] = true;
    result["path"] = platform::path_to_utf8(target);
    // Read from the copy, so the page shows the file that `path` names.
    result["data_uri"] = _img_data_uri(target);
    return result;
}

Json Bridge::background_image_data() {
    std::string path;
    Json appearance;
    try {
        appearance = _config->get("appearance");
    } catch (const std::exception&) {
        return image_data("");
    }
    // Stands outside both try blocks, so the exception for a value that is not text reaches the
    // caller instead of passing for an empty picture.
    path = stored_image_path(appearance);
    if (path.empty()) {
        return image_data("");
    }
    std::error_code error;
    // The user may have deleted or moved the file since it was set; that is logged and shown as no
    // picture.
    if (!std::filesystem::is_regular_file(platform::path_from_utf8(path), error)) {
        logger::channel(logger::BRIDGE_CHANNEL)->warn("背景图文件不存在：{}", path);
        return image_data("");
    }
    try {
        return image_data(_img_data_uri(platform::path_from_utf8(path)));
    } catch (const std::exception& failure_to_read) {
        logger::channel(logger::BRIDGE_CHANNEL)->error("读取背景图失败：{}", failure_to_read.what());
        return image_data("");
    }
}

// Holds the whole file in memory, and base64 adds a third: a 3 MB picture becomes about 4 MB of
// text.
std::string Bridge::_img_data_uri(const std::filesystem::path& path) {
    std::string mime =
        platform::mime_type_for_extension(to_lower_ascii(last_extension(platform::path_to_utf8(path.filename()))));
    // The dialog's all-files filter lets any type through, so an unknown extension is labelled as
    // PNG.
    if (mime.empty()) {
        mime = FALLBACK_MIME;
    }
    return "data:" + mime + ";base64," + platform::base64_encode(read_whole_file(path));
}

}  // namespace tolvane
