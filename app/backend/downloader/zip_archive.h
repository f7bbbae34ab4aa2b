#pragma once
// Owning wrappers for libzip handles, and the one place that turns libzip's codes
// into errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <zip.h>

#include "backend/downloader/download_error.h"
#include "common/c_handle.h"

namespace tolvane {

// A failure of the ZIP reader. `malformed` is true when the file is no ZIP archive
// or is damaged (a checksum mismatch included). The text is always the user's.
class ZipError : public DownloadError {
public:
    ZipError(const std::string& text, bool malformed) : DownloadError(text), _malformed(malformed) {}
    bool malformed() const { return _malformed; }

private:
    bool _malformed;
};

// The user's text for a libzip code: a Chinese summary of the code, with libzip's
// own description in brackets.
std::string describe_zip_error(int code, const std::string& detail);

struct ZipEntry {
    zip_uint64_t index = 0;
    std::string name;                   // as UTF-8 (decode_member_names)
    bool is_folder = false;             // the name ends with a separator
    bool is_link = false;               // a symbolic link recorded by a Unix archiver
    std::optional<unsigned> unix_mode;  // permission bits recorded by a Unix archiver
};

class ZipMemberReader;

class ZipArchive {
public:
    // Throws ZipError; an empty file is no archive.
    explicit ZipArchive(const std::filesystem::path& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Every member, in archive order.
    std::vector<ZipEntry> entries() const;
    ZipMemberReader open_member(zip_uint64_t index) const;

private:
    CHandle<zip_t, zip_discard> _archive;  // read-only: discarding writes nothing back
};

// A member's unpacked content as a stream.
class ZipMemberReader {
public:
    explicit ZipMemberReader(zip_file_t* file) : _file(file) {}
    ~ZipMemberReader();
    ZipMemberReader(ZipMemberReader&& other) noexcept : _file(other._file) { other._file = nullptr; }
    ZipMemberReader(const ZipMemberReader&) = delete;
    ZipMemberReader& operator=(const ZipMemberReader&) = delete;
    ZipMemberReader& operator=(ZipMemberReader&&) = delete;

    // Up to `size` bytes; 0 once the reader reports the member's end. Throws ZipError.
    size_t read(char* buffer, size_t size);
    // Closes the member and checks the result, so a checksum error is never missed.
    void close();

private:
    zip_file_t* _file;
};

}  // namespace tolvane
