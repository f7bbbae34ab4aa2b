#pragma once
// The small record kept beside a download file: which file of which server the
// bytes in it belong to, so that a later attempt appends only to the same file.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

// Appended to the download file's name for its record ("kel.zip.origin").
inline constexpr const char* RECORD_SUFFIX = ".origin";

// What one answer of a server says about the file it serves.
struct ServedFile {
    std::optional<long long> total;  // the whole file's size, when the answer names it
    std::string etag;                // a strong entity tag, or empty
    std::string last_modified;       // the "Last-Modified" text, or empty
};

// The record of a download file. It never states how many bytes the file holds:
// that is always measured on disk.
struct DownloadRecord {
    std::string url;            // the address of the answer that started the file
    long long total = 0;        // the whole file's size; 0 when that answer gave none
    std::string etag;           // a strong entity tag, or empty
    std::string last_modified;  // kept only when there is no entity tag

    // The value for "If-Range": the entity tag, else the modification time; empty
    // when the server gave neither.
    std::string validator() const { return etag.empty() ? last_modified : etag; }
};

// The entity tag of an "ETag" header when it is a strong one ("If-Range" may only
// carry strong ones); empty otherwise.
std::string strong_etag(const std::string& header);

// The record for a file started by an answer from `url`.
DownloadRecord record_for(const std::string& url, const ServedFile& served);

// True when the answer may continue the recorded file. A validator or a total that
// differs means another file; so does a record that identifies nothing (no
// validator, no total) or an answer without a total when the record has no validator.
bool same_file(const DownloadRecord& record, const ServedFile& served);

std::filesystem::path record_path(const std::filesystem::path& download);

// The record beside `download`: absent when there is none. A record that cannot
// be read is returned empty, so it matches no answer.
std::optional<DownloadRecord> read_record(const std::filesystem::path& download);

// Replaces the record beside `download` durably (a crash leaves the old or the new
// one whole). Throws DownloadError.
void write_record(const std::filesystem::path& download, const DownloadRecord& record);

// Deletes the record beside `download`, if any; never fails.
void remove_record(const std::filesystem::path& download) noexcept;

}  // namespace tolvane
