#pragma once
// What a resource folder (mods/units or mods/maps under the game root) holds, by
// the installed names its entries stand for. One set of rules for the catalogue's
// installed set and removal and for the installed view's details and updates.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

// One entry of a resource root and the installed name it stands for.
struct RootEntry {
    std::filesystem::path path;
    std::string installed_name;
    bool is_file = false;
    bool is_map_file = false;  // a file whose extension is .tmx
};

// The entries of `root` that stand for an installed name, in the system's order. A
// root that does not exist, or is no folder, has none; a root that cannot be
// examined or listed throws std::runtime_error, so that no empty set hides the failure.
std::vector<RootEntry> root_entries(const std::filesystem::path& root);

// The name of the map whose preview a file name is ("<name>_map.png", any case).
std::optional<std::string> previewed_map(const std::string& file_name);

// The installed names under `root`: folders by name, files by name without the last
// extension; in the maps root, a map's preview is no name of its own.
std::set<std::string> list_resource_names(const std::filesystem::path& root, bool maps);

// The entries of `root` that make up the installed name `name`; for a map, its
// preview comes first.
std::vector<std::filesystem::path> entries_named(const std::filesystem::path& root, const std::string& name, bool maps);

}  // namespace tolvane
