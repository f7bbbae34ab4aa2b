// A downloaded archive from a server we do not control, unpacked as the game
// archive and placed as a mod (a file or a folder) and as a map. Nothing may land
// outside the target folders, no link may be created, no partial file or folder
// may stay behind, and a bad archive ends in a download error, never a crash.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "backend/downloader/download_error.h"
#include "backend/downloader/download_task.h"
#include "backend/downloader/post_download.h"
#include "fuzz_check.h"
#include "support/temp_dir.h"

namespace {

using tolvane::fuzzing::check;
namespace fs = std::filesystem;

constexpr const char* GAME_ADDRESS = "http://127.0.0.1:1/RustedWarfare.zip";
// A mod's address may or may not name a .rwmod file; that decides whether a
// download without such a member is itself the mod.
constexpr const char* MOD_ADDRESSES[] = {"http://127.0.0.1:1/download?id=7", "http://127.0.0.1:1/files/Mod.rwmod"};
constexpr const char* MAP_ADDRESS = "http://127.0.0.1:1/files/Map.zip";

// Folder layout of one run: the download and the targets sit two levels below the
// scratch folder, so a member that climbs out shows up as an unexpected entry.
struct Scratch {
    fs::path root;
    fs::path work;     // root/a/b: holds the download and the targets
    fs::path game;     // work/game
    fs::path mods;     // work/units/mods
    fs::path maps;     // work/units/maps
    fs::path archive;  // work/kel.zip
};

void clear(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
}

// Every entry under `folder`; fails on a link or anything that is neither file nor folder.
void check_plain_tree(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        check(!error, "cannot walk the unpacked tree: " + error.message());
        const auto status = it->symlink_status();
        check(!fs::is_symlink(status), "a link was created: " + it->path().string());
        check(fs::is_regular_file(status) || fs::is_directory(status), "an odd entry: " + it->path().string());
    }
}

// The entries directly inside `folder` are exactly `expected` (a subset of them may be missing).
void check_only(const fs::path& folder, const std::set<std::string>& expected) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        check(expected.contains(entry.path().filename().string()), "unexpected entry " + entry.path().string());
    }
    check(fs::directory_iterator(folder.parent_path()) != fs::directory_iterator() &&
              std::distance(fs::directory_iterator(folder.parent_path()), fs::directory_iterator()) == 1,
          "something was written beside the work folder");
}

void unpack_as_game(const Scratch& scratch, const std::string& bytes) {
    tolvane::testing::write_file(scratch.archive, bytes);
    tolvane::DownloadTask task("game_install", GAME_ADDRESS, scratch.archive, 0.0);
    const std::atomic<bool> stop{false};
    try {
        tolvane::extract_game_archive(task, scratch.game, stop);
    } catch (const tolvane::DownloadError&) {
    }
    check_plain_tree(scratch.game);
    check_only(scratch.work, {"game", "kel.zip"});
}

void place_as_mod(const Scratch& scratch, const std::string& bytes) {
    tolvane::testing::write_file(scratch.archive, bytes);
    tolvane::DownloadTask task("mod_0123456789", MOD_ADDRESSES[bytes.size() % 2], scratch.archive, 0.0);
    const fs::path store_to = scratch.mods / "Mod.rwmod";
    const fs::path folder = scratch.mods / "Mod";
    bool placed = true;
    try {
        placed = tolvane::finalize_resource(task, store_to, ".rwmod");
    } catch (const tolvane::DownloadError&) {
        placed = false;
    }
    check(!placed || fs::is_regular_file(store_to) || fs::is_directory(folder), "a placed mod is missing");
    check(placed || (!fs::exists(store_to) && !fs::exists(folder)), "a refused mod was placed");
    check(!fs::exists(scratch.mods / "Mod.rwmod.part"), "a partial file stayed");
    check(!fs::exists(fs::path(scratch.archive) += ".unpack"), "a half-unpacked mod folder stayed");
    check(!placed || !fs::exists(scratch.archive), "the download stayed after the mod was placed");
    check_plain_tree(scratch.mods);
    check_only(scratch.mods, {"Mod.rwmod", "Mod"});
}

void place_as_map(const Scratch& scratch, const std::string& bytes) {
    tolvane::testing::write_file(scratch.archive, bytes);
    tolvane::DownloadTask task("map_0123456789", MAP_ADDRESS, scratch.archive, 0.0);
    const fs::path store_to = scratch.maps / "Map.tmx";
    bool placed = true;
    try {
        placed = tolvane::finalize_resource(task, store_to, ".tmx");
    } catch (const tolvane::DownloadError&) {
        placed = false;
    }
    check(placed == fs::is_regular_file(store_to), "a map placed or refused by halves");
    check(placed || !fs::exists(scratch.maps / "Map_map.png"), "a preview without its map");
    check(!fs::exists(scratch.maps / "Map.tmx.part") && !fs::exists(scratch.maps / "Map_map.png.part"),
          "a partial file stayed");
    check_plain_tree(scratch.maps);
    check_only(scratch.maps, {"Map.tmx", "Map_map.png"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tolvane::testing::TempDir folder;
    Scratch scratch;
    scratch.root = folder.path();
    scratch.work = scratch.root / "a" / "b";
    scratch.game = scratch.work / "game";
    scratch.mods = scratch.work / "units" / "mods";
    scratch.maps = scratch.work / "units" / "maps";
    scratch.archive = scratch.work / "kel.zip";
    clear(scratch.root);
    fs::create_directories(scratch.work);

    const std::string bytes(tolvane::fuzzing::as_text(data, size));
    unpack_as_game(scratch, bytes);
    clear(scratch.work);
    place_as_mod(scratch, bytes);
    clear(scratch.work);
    place_as_map(scratch, bytes);
    return 0;
}
