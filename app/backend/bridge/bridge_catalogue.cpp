// Searching the resource site and the installed mods and maps.
#include "backend/bridge/bridge.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "backend/bridge/download_rules.h"
#include "backend/bridge/page_results.h"
#include "backend/common/text.h"
#include "backend/downloader/download_manager.h"
#include "backend/installed/installed_resources.h"
#include "backend/installed/resource_folder.h"
#include "backend/launcher/game_launcher.h"
#include "backend/logger/logger.h"
#include "backend/varnhold_api/varnhold_api.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

// These strings are the page's `kind` values and also start the download task ids, as in "mod_",
// which remove_resource tests. Changing one here affects both.
constexpr const char* MOD_KIND = "mod";
constexpr const char* MAP_KIND = "map";
constexpr const char* UNTITLED = "untitled";
// Where the game reads what players add, under its root: mods (whose folder also
// takes maps) and custom maps. The root's own units/ and maps/ hold the game's data.
constexpr const char* MODS_ROOT[] = {"mods", "units"};
constexpr const char* MAPS_ROOT[] = {"mods", "maps"};
constexpr const char* GAME_NOT_INSTALLED = "游戏尚未安装，请先安装游戏或在设置中选择安装目录";

// Characters no Windows file name may hold; a run of them becomes one "_".
bool is_reserved_in_file_names(char32_t c) {
    return c == U'\\' || c == U'/' || c == U':' || c == U'*' || c == U'?' || c == U'"' || c == U'<' || c == U'>' ||
           c == U'|';
}

// Every run of characters matching `in_run` replaced by `replacement`.
std::u32string collapse_runs(const std::u32string& text, bool (*in_run)(char32_t), char32_t replacement) {
    // With the reserved-character test, "a:?b" becomes "a_b". Only matching characters form a run,
    // so an underscore already in the text stays and "a_:b" gives "a__b".
    std::u32string out;
    out.reserve(text.size());
    bool in_a_run = false;
    for (char32_t c : text) {
        if (in_run(c)) {
            if (!in_a_run) out += replacement;
            in_a_run = true;
        } else {
            out += c;
            in_a_run = false;
        }
    }
    return out;
}

std::u32string trim(const std::u32string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_whitespace(text[begin])) ++begin;
    while (end > begin && is_whitespace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Everything other than "mod" is handled as a map. Commands that change files therefore go through
// exact_kind first.
bool is_mod(const std::string& kind) {
    return kind == MOD_KIND;
}

std::filesystem::path resource_root_of(const GameLauncher& launcher, const std::string& kind) {
    const auto& parts = is_mod(kind) ? MODS_ROOT : MAPS_ROOT;
    return launcher.game_root() / parts[0] / parts[1];
}

// "mod" or "map" from the page; commands that change files take no other kind.
std::optional<std::string> exact_kind(const Json& kind) {
    if (kind.is_string() && (kind.get<std::string>() == MOD_KIND || kind.get<std::string>() == MAP_KIND)) {
        return kind.get<std::string>();
    }
    return std::nullopt;
}

// A name the page may ask to remove: one entry of the resource root, never a path.
bool is_plain_entry_name(const std::string& name) {
    // The explicit length of 4 keeps the NUL in the set; without it the view would end before that
    // character. The colon rules out drive prefixes such as "C:".
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

// True when `inner`, with links and ".." resolved, lies inside `outer` or is it.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // weakly_canonical accepts paths whose last parts do not exist, so a resource folder not yet
    // created can still be judged. A path that cannot be resolved counts as outside.
    std::error_code error;
    const auto resolved_inner = std::filesystem::weakly_canonical(inner, error);
    if (error) {
        return false;
    }
    const auto resolved_outer = std::filesystem::weakly_canonical(outer, error);
    if (error) {
        return false;
    }
    auto part = resolved_inner.begin();
    // Compares whole path parts, not text: /game/mods2 shares a prefix with /game/mods but does
    // not lie inside it.
    for (const auto& outer_part : resolved_outer) {
        if (outer_part.empty()) {
            continue;  // the trailing "" of a path ending in a separator
        }
        if (part == resolved_inner.end() || *part != outer_part) {
            return false;
        }
        ++part;
    }
    return true;
}

long long page_number(const Json& page) {
    if (page.is_null()) {
        return 1;
    }
    if (page.is_number_integer()) {
        return page.get<long long>();  // unsigned values beyond the range wrap; the site sees a bad page, no more
    }
    if (page.is_number_float()) {
        // Fractions are cut toward zero: 2.9 gives page 2.
        const double value = std::trunc(page.get<double>());
        // As a double the limit rounds up to 2^63, so the comparison must be strict for the cast
        // to stay in range. NaN and infinity fail it and reach the throw.
        if (std::abs(value) < static_cast<double>(std::numeric_limits<long long>::max())) {
            return static_cast<long long>(value);
        }
    }
    throw std::invalid_argument("参数 page 必须是页码数字");
}

// The installed names of a kind. Without an install folder nothing is installed:
// the game root would otherwise stand for the working folder.
std::set<std::string> installed_names(const GameLauncher& launcher, const std::string& kind) {
    if (launcher.game_dir().empty()) {
        return {};
    }
    // The flag is true for maps; remove_resource passes entries_named the same value for each
    // kind.
    return list_resource_names(resource_root_of(launcher, kind), !is_mod(kind));
}

}  // namespace

// The steps build on each other: "  a/b:*c  d " becomes "  a_b_c  d ", then "a_b_c  d", then
// "a_b_c d". The result is what _search compares with the installed names, so a change to this
// rule changes which results show as installed.
std::string _sanitize_folder_name(const std::string& name, size_t max_len) {
    std::u32string text;
    try {
        text = utf8_to_utf32(name);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("资源标题不是有效的 UTF-8 文本，无法作为文件夹名");
    }
    if (text.find(U'\0') != std::u32string::npos) {
        throw std::invalid_argument("资源标题含有空字符（NUL），无法作为文件夹名");
    }
    text = collapse_runs(text, is_reserved_in_file_names, U'_');
    text = trim(text);
    text = collapse_runs(text, is_whitespace, U' ');
    if (text.empty()) {
        text = U"untitled";
    }
    if (text.size() > max_len) {
        // The text is UTF-32 here, so the limit counts code points and the cut cannot split a
        // UTF-8 sequence.
        text.resize(max_len);
    }
    return utf32_to_utf8(text);
}

Json Bridge::search_mods(const Json& keyword, const Json& page) {
    return _search(MOD_KIND, keyword, page);
}

Json Bridge::search_maps(const Json& keyword, const Json& page) {
    return _search(MAP_KIND, keyword, page);
}

// Reports failure in two ways: wrong arguments and malformed results throw, while a failed request
// returns normally with `items` empty and the reason in `error`.
Json Bridge::_search(const std::string& kind, const Json& keyword, const Json& page) {
    if (!keyword.is_null() && !keyword.is_string()) {
        throw std::invalid_argument("参数 keyword 必须是文本");
    }
    const long long page_no = page_number(page);

    Json result = Json::object();
    result["items"] = Json::array();
    result["error"] = nullptr;
    Json found;
    try {
        found = is_mod(kind) ? _api->search_mods(keyword, page_no) : _api->search_maps(keyword, page_no);
    } catch (const VarnholdAPIError& error) {
        result["error"] = error.what();
        return result;
    } catch (const std::exception& error) {
        result["error"] = std::string("搜索失败：") + error.what();
        return result;
    }

    // One snapshot serves the whole page of results, so all items are judged against the same set
    // even if an install finishes meanwhile.
    const auto installed = _installed_cache(kind);
    for (const Json& item : found) {
        if (!item.is_object()) {
            throw std::runtime_error("搜索结果中有一项不是 JSON 对象");
        }
        const auto title = item.find("title");
        if (title != item.end() && !title->is_string()) {
            throw std::runtime_error("搜索结果中有一项的 title 不是文本");
        }
        // A title "A/B" gives the folder "A_B", and the item shows as installed when that name is
        // in the set. An item without a title is looked up as "untitled".
        const std::string folder = _sanitize_folder_name(title == item.end() ? UNTITLED : title->get<std::string>());
        Json entry = item;
        entry["kind"] = kind;
        entry["folder"] = folder;
        entry["installed"] = installed->contains(folder);
        result["items"].push_back(std::move(entry));
    }
    // Passes on the extended entries, with `kind` and `folder` already filled in.
    _resources->remember_items(kind, result["items"]);
    return result;
}

Json Bridge::list_installed(const Json& kind) {
    // A kind that is not text becomes an empty string, which is_mod turns into maps.
    const auto installed = _installed_cache(kind.is_string() ? kind.get<std::string>() : std::string());
    Json names = Json::array();
    for (const std::string& name : *installed) {  // UTF-8 byte order is code-point order
        names.push_back(name);
    }
    return names;
}

// Checks run from cheap to costly, and nothing is touched until all have passed. Entries go to the
// trash one by one; the install record is dropped only once every one has moved.
Json Bridge::remove_resource(const Json& kind_arg, const Json& name_arg) {
    namespace fs = std::filesystem;
    const auto kind = exact_kind(kind_arg);
    if (!kind) {
        return failed_result(UNKNOWN_KIND);
    }
    if (!name_arg.is_string() || !is_plain_entry_name(name_arg.get<std::string>())) {
        return failed_result("无效的资源名称");
    }
    const std::string name = name_arg.get<std::string>();
    const auto launcher = _current_launcher();
    if (launcher->game_dir().empty()) {
        return failed_result(NO_INSTALL_FOLDER);
    }
    try {
        if (!_installed_cache(*kind)->contains(name)) {
            return failed_result("未安装：" + name);
        }
        const fs::path root = _resource_root(*launcher, *kind);
        // The root is built under the game folder, but a link at mods/ can lead elsewhere;
        // resolving it here keeps removal from reaching files outside the game.
        if (!lies_within(root, launcher->game_root())) {
            return failed_result("资源文件夹不在游戏目录内，不予移除：" + platform::path_to_utf8(root));
        }
        const fs::path download_file =
            launcher->game_dir() / TEMP_FOLDER / platform::path_from_utf8(name + RESOURCE_DOWNLOAD_SUFFIX);
        for (const auto& task : _downloader->running_tasks()) {
            // Both tests are needed: the download path holds no kind, so a mod and a map with the
            // same name would share it, and only the id prefix tells them apart.
            if (task->task_id().starts_with(*kind + "_") &&
                platform::path_key(task->dest()) == platform::path_key(download_file)) {
                return failed_result("「" + name + "」正在下载，请等下载结束或取消后再移除");
            }
        }
        const std::vector<fs::path> entries = entries_named(root, name, *kind == MAP_KIND);
        // The cached set still had the name but the disk does not. Announcing the change drops
        // that stale set, so the page's next list is right.
        if (entries.empty()) {
            _announce_installed_change(*kind, nullptr);
            return failed_result("已不存在：" + name);
        }
        for (const fs::path& entry : entries) {
            try {
                platform::move_to_trash(entry);
            } catch (const std::exception& error) {
                logger::channel(logger::BRIDGE_CHANNEL)
                    ->warn("无法移到回收站：{}：{}", platform::path_to_utf8(entry), error.what());
                // Stops at the first failure. Earlier entries may already be in the trash, so the
                // page is told to reload, and the install record stays because the return comes
                // before `forget`.
                _announce_installed_change(*kind, nullptr);
                return failed_result("无法将「" + platform::path_to_utf8(entry.filename()) + "」移到回收站：" +
                                     error.what() + "。文件保持原样，没有删除。");
            }
            logger::channel(logger::BRIDGE_CHANNEL)->info("已移到回收站：{}", platform::path_to_utf8(entry));
        }
    } catch (const std::exception& error) {
        return failed_result(error.what());
    }
    // Comes before the event, so a page that reloads in response does so after the record was
    // dropped.
    _resources->forget(*kind, name);
    _announce_installed_change(*kind, nullptr);
    return ok_result();
}

Json Bridge::open_resource_folder(const Json& kind_arg) {
    const auto kind = exact_kind(kind_arg);
    if (!kind) {
        return failed_result(UNKNOWN_KIND);
    }
    const auto launcher = _current_launcher();
    if (launcher->game_dir().empty()) {
        return failed_result(NO_INSTALL_FOLDER);
    }
    // Checked before the folder is created, so no empty mods tree appears where there is no game.
    if (!launcher->exists()) {
        return failed_result(GAME_NOT_INSTALLED);
    }
    const std::filesystem::path root = _resource_root(*launcher, *kind);
    std::error_code error;
    // The folder may not exist before the first install; one that is already there is no error.
    std::filesystem::create_directories(root, error);
    if (error) {
        return failed_result("无法创建文件夹 " + platform::path_to_utf8(root) + "：" + error.message());
    }
    bool opened = false;
    try {
        opened = platform::open_folder(root);
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        return failed_result("无法打开文件夹：" + platform::path_to_utf8(root));
    }
    return ok_result();
}

// Builds the set on first use and hands out shared read-only snapshots. A caller can go on
// iterating its set after an invalidation, which only drops the bridge's own pointer.
std::shared_ptr<const std::set<std::string>> Bridge::_installed_cache(const std::string& kind) {
    for (;;) {
        // The launcher is looked up before the lock (its own lock must not nest in ours);
        // the epoch tells whether it was replaced, and the caches cleared, in between.
        const unsigned long long epoch = _cache_epoch.load();
        const auto launcher = _current_launcher();
        std::lock_guard lock(_cache_lock);
        auto& cache = is_mod(kind) ? _installed_mods_cache : _installed_maps_cache;
        // Needs no epoch check: _invalidate_all_caches clears the sets and raises the epoch under
        // this same lock, so a set still present is current.
        if (cache) {
            return cache;
        }
        if (epoch != _cache_epoch.load()) {
            // If epoch 4 was read with the old launcher and a swap then made it 5, the set would
            // list the old folder. Leaving the scope frees the lock before the next try.
            continue;
        }
        // The folder is scanned with the lock held, so callers arriving meanwhile wait and share
        // this result instead of scanning again.
        cache = std::make_shared<const std::set<std::string>>(installed_names(*launcher, kind));
        return cache;
    }
}

std::filesystem::path Bridge::_resource_root(const GameLauncher& launcher, const std::string& kind) {
    return resource_root_of(launcher, kind);
}

// Leaves the epoch alone: the launcher is unchanged and only the folder's contents differ, so the
// next build may use the launcher it looked up.
void Bridge::_invalidate_cache(const std::string& kind) {
    std::lock_guard lock(_cache_lock);
    (is_mod(kind) ? _installed_mods_cache : _installed_maps_cache).reset();
}

// The set is dropped before the event goes out; otherwise a page that answers by listing again
// could get the old names.
void Bridge::_announce_installed_change(const std::string& kind, const Json& task_id) {
    _invalidate_cache(kind);
    Json detail = Json::object();
    detail["kind"] = kind;
    detail["task_id"] = task_id;
    _send_event(EVT_INSTALLED_CHANGED, detail);
}

void Bridge::_invalidate_all_caches() {
    std::lock_guard lock(_cache_lock);
    _installed_mods_cache.reset();
    _installed_maps_cache.reset();
    // Raised while the lock is still held, so a build sees either the old sets and old epoch or
    // the cleared sets and new epoch. The new launcher must already be in place, as update_config
    // arranges.
    ++_cache_epoch;
}

}  // namespace tolvane
