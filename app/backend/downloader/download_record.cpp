/*
 * Ties the bytes of a partial download to one server file through a small JSON record kept beside
 * them. A server answer becomes a record with record_for, and write_record stores it by way of a
 * temporary file. On a later attempt read_record brings it back, and same_file compares it with
 * the new answer before any bytes are appended.
 */
#include "backend/downloader/download_record.h"

#include <system_error>

#include "backend/common/files.h"
#include "backend/common/json.h"
#include "backend/common/text.h"
#include "backend/downloader/download_error.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

constexpr const char* TEMP_SUFFIX = ".tmp";

}  // namespace

std::string strong_etag(const std::string& header) {
    const std::string tag = trim_whitespace(header);
    // A weak tag ("W/...") or anything unquoted cannot prove that bytes match.
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') {
        return {};
    }
    return tag;
}

DownloadRecord record_for(const std::string& url, const ServedFile& served) {
    DownloadRecord record;
    record.url = url;
    // 0 stands for a size the answer did not name; same_file then leaves the total out of its
    // comparison.
    record.total = served.total.value_or(0);
    record.etag = served.etag;
    if (record.etag.empty()) {
        record.last_modified = served.last_modified;
    }
    return record;
}

bool same_file(const DownloadRecord& record, const ServedFile& served) {
    // Each of these three tests rejects only when both sides hold the value. A recorded tag that
    // the answer leaves out is no mismatch, so the later tests decide.
    if (!record.etag.empty() && !served.etag.empty() && record.etag != served.etag) {
        return false;
    }
    if (!record.last_modified.empty() && !served.last_modified.empty() &&
        record.last_modified != served.last_modified) {
        return false;
    }
    if (record.total > 0 && served.total && *served.total != record.total) {
        return false;
    }
    if (record.validator().empty()) {
        // Only the totals can tell the files apart, and both must be known.
        return record.total > 0 && served.total.has_value();
    }
    return true;
}

fs::path record_path(const fs::path& download) {
    fs::path path = download;
    path += RECORD_SUFFIX;
    return path;
}

std::optional<DownloadRecord> read_record(const fs::path& download) {
    const fs::path path = record_path(download);
    std::error_code error;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as an
    // existing record.
    if (!fs::exists(fs::symlink_status(path, error))) {
        return std::nullopt;
    }
    DownloadRecord record;
    try {
        const Json saved = Json::parse(read_whole_file(path));
        record.url = saved.value("url", "");
        // The default's type is also the type value() returns: a plain 0 would read the total as
        // int, too narrow for sizes above 2 GiB.
        record.total = saved.value("total", 0LL);
        record.etag = saved.value("etag", "");
        record.last_modified = saved.value("last_modified", "");
    } catch (const std::exception&) {
        return DownloadRecord{};  // identifies nothing: the file restarts from zero
    }
    return record;
}

void write_record(const fs::path& download, const DownloadRecord& record) {
    Json saved = Json::object();
    saved["url"] = record.url;
    saved["total"] = record.total;
    if (!record.etag.empty()) {
        saved["etag"] = record.etag;
    }
    if (!record.last_modified.empty()) {
        saved["last_modified"] = record.last_modified;
    }
    const fs::path path = record_path(download);
    fs::path temp = path;
    // The temporary name stays in the download's folder: "kel.zip" gives "kel.zip.origin.tmp".
    temp += TEMP_SUFFIX;
    try {
        platform::replace_file_durably(path, temp, saved.dump() + "\n");
    } catch (const std::system_error& error) {
        throw DownloadError("无法写入下载记录 " + platform::path_to_utf8(path) + "（" + error.code().message() + "）");
    }
}

void remove_record(const fs::path& download) noexcept {
    std::error_code ignored;
    fs::remove(record_path(download), ignored);
}

}  // namespace tolvane
