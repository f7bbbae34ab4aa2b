#pragma once
// Files dropped onto the window: what each one installs as.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// At most this many files of one drop are installed; the rest are left out.
inline constexpr std::size_t MAX_DROPPED_FILES = 20;

struct DropDecision {
    std::string kind;     // "mod" or "map"; empty when the file is refused
    std::string refusal;  // the user text when it is refused
};

// A .rwmod is a mod and a .tmx a map wherever it is dropped; a .zip is of the kind
// of the screen it was dropped on ("mod", "map", or "" for a screen of neither).
// Folders and every other file are refused. Extensions match in any case.
DropDecision decide_dropped_file(std::string_view file_name, bool is_folder, std::string_view screen_kind);

}  // namespace tolvane
