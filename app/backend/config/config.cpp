/*
 * Keeps the launcher's settings as one JSON object in memory and moves it to and from config.json.
 * Construction copies the built-in defaults and lays the stored file over them, so a key the file
 * lacks still has a value. Reads hand out copies and writes touch memory alone; changes reach the
 * disk when save() formats the whole object. Trouble with the file in load() or save() is logged
 * rather than thrown.
 */
#include "backend/config/config.h"

#include <system_error>

#include "backend/common/files.h"
#include "backend/common/text.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

// Deeper files are refused: copying or writing the settings recurses that deep, and a
// file of nested brackets would overflow the stack at start-up. Settings nest two deep.
constexpr int MAX_SETTINGS_DEPTH = 256;

// Keys merged one level deep over their defaults when loaded.
constexpr const char* MERGED_KEYS[] = {"window", "appearance"};

Json build_defaults() {
    Json defaults = Json::object();
    defaults["game_install_path"] = platform::path_to_utf8(platform::default_install_folder());
    defaults["game_exe_name"] = "RustedWarfare.exe";
    defaults["game_download_primary"] = "https://files.rustedwarfare.example/RustedWarfare.zip";
    defaults["game_download_backup"] = "https://mirror.rustedwarfare.example/RustedWarfare.zip";
    defaults["download_speed_limit_kbps"] = 0;
    defaults["last_launch_args"] = "";
    defaults["close_behavior"] = "ask";

    Json window = Json::object();
    window["width"] = 900;
    window["height"] = 600;
    window["x"] = nullptr;
    window["y"] = nullptr;
    window["maximized"] = false;
    defaults["window"] = window;

    Json home_modules = Json::object();
    home_modules["launch"] = true;
    home_modules["download"] = true;
    Json appearance = Json::object();
    appearance["theme"] = "light";
    appearance["density"] = "comfortable";
    appearance["font_scale"] = 100;
    appearance["background_image"] = "";
    appearance["panel_opacity"] = 100;
    appearance["home_modules"] = home_modules;
    defaults["appearance"] = appearance;
    return defaults;
}

// Members of `overlay` laid over `base`, one level deep.
Json merge_one_level(Json base, const Json& overlay) {
    // `base` is taken by value, so the caller's object stays untouched. A nested object is
    // replaced whole: a stored appearance with home_modules {"launch": false} ends without the
    // default "download" entry.
    for (const auto& [key, value] : overlay.items()) {
        base[key] = value;
    }
    return base;
}

}  // namespace

const Json& default_config() {
    static const Json defaults = build_defaults();
    return defaults;
}

std::string format_settings(const Json& settings) {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw and
    // make the save fail.
    std::string text = settings.dump(2, ' ', false, Json::error_handler_t::replace);
#ifdef _WIN32
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    // Line breaks inside string values are dumped as the escape \n, so each raw '\n' here is
    // layout and can become CRLF without changing a value.
    for (char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

Json parse_settings(const std::string& bytes) {
    // Many readers skip a byte-order mark; a file with one was not written by us.
    if (bytes.starts_with(UTF8_BOM)) {
        throw std::invalid_argument("Unexpected UTF-8 BOM");
    }
    // The outermost bracket is reported at depth 0, so 256 nested levels pass and the 257th
    // throws. Throwing from the callback stops the parse before a deeper value is built.
    const auto refuse_deep = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= MAX_SETTINGS_DEPTH) {
            throw std::invalid_argument("JSON 嵌套过深（超过 " + std::to_string(MAX_SETTINGS_DEPTH) + " 层）");
        }
        return true;
    };
    try {
        return Json::parse(bytes, refuse_deep);
    } catch (const Json::parse_error& error) {
        throw std::invalid_argument(error.what());
    }
}

Config::Config(std::filesystem::path path) : _path(std::move(path)), _settings(default_config()) {
    load();
}

std::filesystem::path Config::companion(const char* extension) const {
    auto result = _path;
    result += extension;
    return result;
}

void Config::load() {
    std::lock_guard lock(_lock);
    std::error_code missing;
    // An error while looking counts as absent too, and the settings stay as they are.
    if (!std::filesystem::exists(_path, missing)) {
        return;
    }
    Json stored;
    try {
        stored = parse_settings(read_whole_file(_path));
        if (!stored.is_object()) {
            throw std::invalid_argument("顶层值不是 JSON 对象");
        }
    } catch (const std::exception& error) {
        logger::channel(logger::CONFIG_CHANNEL)->warn("配置文件解析失败（{}），已备份并回退默认值", error.what());
        const auto backup = companion(".bak");
        std::error_code ignored;
        // Never replace an earlier backup: the first bad file is the interesting one.
        if (!std::filesystem::exists(backup, ignored)) {
            std::filesystem::rename(_path, backup, ignored);
        }
        return;
    }

    // Starts from the settings in memory, not from fresh defaults, so a later load() keeps keys
    // the file lacks.
    Json merged = _settings;
    for (const auto& [key, value] : stored.items()) {
        merged[key] = value;
    }
    // The loop above replaced these objects whole; this puts back the fields the file lacks. A
    // stored window {"width": 1200} ends as width 1200 with height still 600. A stored value that
    // is no object stays as read.
    for (const char* key : MERGED_KEYS) {
        if (stored.contains(key) && stored[key].is_object()) {
            const Json& current = _settings.contains(key) ? _settings[key] : Json::object();
            merged[key] = current.is_object() ? merge_one_level(current, stored[key]) : stored[key];
        }
    }
    _settings = std::move(merged);
}

void Config::save() {
    std::lock_guard lock(_lock);
    try {
        write_file();
    } catch (const std::exception& error) {
        logger::channel(logger::CONFIG_CHANNEL)->warn("保存配置失败：{}", error.what());
    }
}

void Config::write_file() {
    // Runs with _lock held by save(). A bare file name has no parent folder to create.
    if (_path.has_parent_path()) {
        std::filesystem::create_directories(_path.parent_path());
    }
    platform::replace_file_durably(_path, companion(".tmp"), format_settings(_settings));
}

Json Config::get(const std::string& key, const Json& fallback) const {
    std::lock_guard lock(_lock);
    const auto found = _settings.find(key);
    // A stored null counts as present and is returned as null, not as `fallback`.
    return found == _settings.end() ? fallback : *found;
}

Json Config::at(const std::string& key) const {
    std::lock_guard lock(_lock);
    const auto found = _settings.find(key);
    if (found == _settings.end()) {
        throw std::out_of_range("缺少配置项：" + key);
    }
    return *found;
}

bool Config::contains(const std::string& key) const {
    std::lock_guard lock(_lock);
    return _settings.contains(key);
}

void Config::set(const std::string& key, Json value) {
    std::lock_guard lock(_lock);
    _settings[key] = std::move(value);
}

void Config::update(const Json& updates) {
    if (!updates.is_object()) {
        return;
    }
    std::lock_guard lock(_lock);
    // One lock spans the loop, so other threads see either none or all of the updates. Nested
    // objects are replaced whole: {"window": {"width": 1000}} drops the stored height.
    for (const auto& [key, value] : updates.items()) {
        _settings[key] = value;
    }
}

Json Config::all() const {
    std::lock_guard lock(_lock);
    return _settings;
}

}  // namespace tolvane
