#include "backend/launcher/game_launcher.h"

#include <algorithm>
#include <array>

#include "backend/common/text.h"
#include "backend/logger/logger.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* NOT_FOUND_PREFIX = "游戏可执行文件未找到：";
constexpr const char* EXE_EXTENSION = ".exe";
constexpr char SKIPPED_FOLDER_PREFIX = '_';

constexpr std::array<const char*, 3> _GAME_EXE_KEYWORDS = {"RustedWarfare", "Rusted Warfare", "Rusted"};
constexpr std::array<const char*, 3> _PREFERRED_64_KEYWORDS = {"64", "x64", "win64"};
constexpr std::array<const char*, 3> UNWANTED_STEM_WORDS = {"unins", "setup", "update"};

constexpr int EXACT_NAME_POINTS = 1000;
constexpr int GAME_KEYWORD_POINTS = 50;
constexpr int PREFERRED_64_POINTS = 20;
constexpr int UNWANTED_PENALTY = -500;

template <size_t N>
bool contains_any(const std::string& lower_text, const std::array<const char*, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return lower_text.find(to_lower_ascii(word)) != std::string::npos; });
}

// The install folder as the system writes it: native separators, none at the end.
fs::path native_folder(fs::path folder) {
    folder.make_preferred();
    // A root ("/", "C:\\") keeps its separator: without it, it would name another folder.
    while (folder.has_relative_path() && !folder.has_filename()) {
        folder = folder.parent_path();
    }
    return folder;
}

// Links followed; a path that does not exist is neither file nor folder. Any
// other failure goes to the caller.
bool is_folder(const fs::path& path) {
    const fs::file_status status = fs::status(path);
    return fs::is_directory(status);
}

bool is_file(const fs::path& path) {
    const fs::file_status status = fs::status(path);
    return fs::is_regular_file(status);
}

// The type of a listed entry, following links. Nothing when it cannot be examined;
// a dangling link is simply not found.
std::optional<fs::file_type> entry_type(const fs::directory_entry& entry) {
    std::error_code error;
    const fs::file_status status = entry.status(error);
    if (status.type() == fs::file_type::not_found) {
        return fs::file_type::not_found;
    }
    if (error || status.type() == fs::file_type::none) {
        return std::nullopt;
    }
    return status.type();
}

// Calls `visit` for each entry of `folder` in listing order, while it returns
// true. A folder that cannot be listed, or an entry that cannot be examined, ends
// the walk silently: what was visited stays.
template <typename Visit>
void walk_folder(const fs::path& folder, Visit visit) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    const fs::directory_iterator end;
    while (!error && it != end) {
        const auto type = entry_type(*it);
        if (!type) {
            return;
        }
        visit(*it, *type);
        it.increment(error);
    }
}

bool is_exe_name(const std::string& file_name) {
    return to_lower_ascii(last_extension(file_name)) == EXE_EXTENSION;
}

}  // namespace

int score_game_executable(const std::string& file_name, const std::string& exe_name) {
    int score = 0;
    const std::string lower_name = to_lower_ascii(file_name);
    if (file_name == exe_name) {
        score += EXACT_NAME_POINTS;
    }
    if (contains_any(lower_name, _GAME_EXE_KEYWORDS)) {
        score += GAME_KEYWORD_POINTS;
    }
    if (contains_any(lower_name, _PREFERRED_64_KEYWORDS)) {
        score += PREFERRED_64_POINTS;
    }
    if (contains_any(to_lower_ascii(without_last_extension(file_name)), UNWANTED_STEM_WORDS)) {
        score += UNWANTED_PENALTY;
    }
    return score;
}

GameLauncher::GameLauncher(std::filesystem::path game_dir, std::string exe_name)
    : _game_dir(native_folder(std::move(game_dir))), _exe_name(std::move(exe_name)) {}

std::vector<GameCandidate> GameLauncher::_scan_candidates(const fs::path& root) {
    std::vector<GameCandidate> candidates;
    walk_folder(root, [&](const fs::directory_entry& entry, fs::file_type type) {
        if (type == fs::file_type::regular && is_exe_name(platform::path_to_utf8(entry.path().filename()))) {
            candidates.push_back({root, entry.path()});
        }
    });
    return candidates;
}

std::optional<fs::path> GameLauncher::_resolve_real_root() const {
    // An empty setting names no folder; it must not stand for the working folder.
    if (_game_dir.empty() || !is_folder(_game_dir)) {
        return std::nullopt;
    }
    std::vector<GameCandidate> candidates = _scan_candidates(_game_dir);
    walk_folder(_game_dir, [&](const fs::directory_entry& entry, fs::file_type type) {
        const std::string name = platform::path_to_utf8(entry.path().filename());
        if (type != fs::file_type::directory || name.starts_with(SKIPPED_FOLDER_PREFIX)) {
            return;
        }
        for (auto& candidate : _scan_candidates(entry.path())) {
            candidates.push_back(std::move(candidate));
        }
    });
    if (candidates.empty()) {
        return std::nullopt;
    }
    std::vector<std::pair<int, const GameCandidate*>> scored;
    for (const auto& candidate : candidates) {
        scored.emplace_back(score_game_executable(platform::path_to_utf8(candidate.file.filename()), _exe_name),
                            &candidate);
    }
    // Stable: on equal scores the install folder's own files win, then subfolders in listing order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return scored.front().second->folder;
}

fs::path GameLauncher::game_root() const {
    return _resolve_real_root().value_or(_game_dir);
}

fs::path GameLauncher::exe_path() const {
    const fs::path root = game_root();
    const fs::path named = root / _exe_name;
    if (!root.empty() && !_exe_name.empty() && is_file(named)) {
        return named;
    }
    if (const auto real_root = _resolve_real_root()) {
        const auto candidates = _scan_candidates(*real_root);
        if (!candidates.empty()) {
            return candidates.front().file;  // listing order, not score
        }
    }
    return named;
}

bool GameLauncher::exists() const {
    if (_game_dir.empty()) {
        return false;
    }
    return is_file(exe_path());
}

std::unique_ptr<platform::ProcessWatch> GameLauncher::launch(const std::string& raw_args) const {
    const fs::path exe = exe_path();
    if (_game_dir.empty() || !is_file(exe)) {
        throw GameNotFound(NOT_FOUND_PREFIX + platform::path_to_utf8(exe));
    }
    const fs::path folder = exe.parent_path();
    logger::channel(logger::LAUNCHER_CHANNEL)
        ->info("启动命令：{}（cwd={}）", platform::path_to_utf8(exe), platform::path_to_utf8(folder));
    return platform::spawn_detached(exe, raw_args, folder);
}

}  // namespace tolvane
