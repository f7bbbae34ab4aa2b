#pragma once
// What happens to a finished download: a mod or map is checked and placed (as one
// file, a map with its preview, or a mod folder); the game archive is unpacked.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/downloader/download_task.h"

namespace tolvane {

inline constexpr const char* NOT_A_ZIP_TEXT = "下载的文件不是有效 zip";

// The extension of the last element of a name (elements split at "/" or "\"), in
// lower case with its dot; empty when the element has none.
std::string name_extension(std::string_view name);

// The file name that the task's address names, else the download's own file name.
std::string pick_original_name(const DownloadTask& task);

// Deletes `target` if it exists, then renames `source` onto it. Throws DownloadError.
void move_to(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes the download and its record; never fails.
void cleanup_dest(const DownloadTask& task) noexcept;

// Checks what the download is (classify_download) and places it at `store_to`: as
// that file, with a map's preview beside it, or, for a mod under one top folder in
// its archive, as the folder `store_to` names without its extension. False when
// the task's cancel flag ended the unpacking of a mod folder: nothing is placed
// and the download stays. Throws DownloadError; a format_refusal text refuses the
// download, which is then deleted.
bool finalize_resource(const DownloadTask& task, const std::filesystem::path& store_to,
                       const std::optional<std::string>& accept_ext);

// A member's name as a path relative to the extraction folder
// (member_path_elements). Empty when nothing is left.
std::filesystem::path confined_member_path(std::string_view stored_name);

// Unpacks the task's download into `extract_to`. `stop` ends the work between
// pieces when the program shuts down. Throws DownloadError.
void extract_game_archive(const DownloadTask& task, const std::filesystem::path& extract_to,
                          const std::atomic<bool>& stop);

}  // namespace tolvane
