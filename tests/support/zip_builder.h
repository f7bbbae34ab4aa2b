#pragma once
// Builds ZIP archives for tests with libzip.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

struct ZipMemberSpec {
    std::string name;                       // stored as given ("a/", "../x", "C:\\y" ...)
    std::string data{};                     // ignored for folder entries (names ending in "/")
    std::optional<unsigned> unix_mode{};    // full Unix mode, file type included (0100755, 0120777 ...)
    bool compress = true;                   // false: stored as is
    std::optional<std::time_t> mtime{};     // the entry's time; absent: the time of building
    std::optional<std::string> password{};  // encrypt the member (AES-256) with this password
    // false: the name's bytes are stored as they are, without the UTF-8 flag, as
    // archivers on Chinese Windows store names in code page 936.
    bool utf8_flag = true;
};

// The archive's bytes.
std::string zip_bytes(const std::vector<ZipMemberSpec>& members);
void write_zip(const std::filesystem::path& path, const std::vector<ZipMemberSpec>& members);

// Flips one byte in the middle of `stored_data` inside the archive file (the
// member must be stored uncompressed and its data unique in the file), so that
// the member's checksum no longer matches.
void corrupt_stored_data(const std::filesystem::path& path, const std::string& stored_data);

// Hostile archives: each edits an archive written by write_zip in place.
// Sets the compression method of the member `name` (local and central headers),
// e.g. to 98 (PPMd), which no reader here supports.
void set_compression_method(const std::filesystem::path& path, const std::string& name, unsigned method);
// Makes the archive claim to span several disks.
void mark_multi_disk(const std::filesystem::path& path);
// Makes the local header of the member `name` claim a file name far longer than
// the archive, so that its data lies outside it.
void break_local_header(const std::filesystem::path& path, const std::string& name);

}  // namespace tolvane::testing
