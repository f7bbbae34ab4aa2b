#include "backend/downloader/zip_archive.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

// Codes meaning "not a ZIP archive, or a damaged one".
constexpr int MALFORMED_CODES[] = {
    ZIP_ER_NOZIP,           ZIP_ER_INCONS, ZIP_ER_CRC, ZIP_ER_ZLIB, ZIP_ER_EOF,
#ifdef ZIP_ER_COMPRESSED_DATA
    ZIP_ER_COMPRESSED_DATA,
#endif
};

constexpr zip_uint8_t OPSYS_UNIX = ZIP_OPSYS_UNIX;
constexpr unsigned FILE_TYPE_MASK = 0170000;
constexpr unsigned LINK_TYPE = 0120000;
constexpr unsigned PERMISSION_BITS = 0777;  // never set-user, set-group or sticky bits

bool is_malformed(int code) {
    for (const int malformed : MALFORMED_CODES) {
        if (code == malformed) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void throw_zip_error(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    throw ZipError(zip_error_strerror(error), is_malformed(code));
}

[[noreturn]] void throw_zip_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ZipError(text, is_malformed(code));
}

}  // namespace

ZipArchive::ZipArchive(const std::filesystem::path& path) {
    std::error_code size_error;
    if (std::filesystem::file_size(path, size_error) == 0 && !size_error) {
        throw_zip_code(ZIP_ER_NOZIP);  // libzip would open an empty file as an empty archive
    }
    int code = 0;
    // libzip takes UTF-8 names on every system.
    _archive.reset(zip_open(platform::path_to_utf8(path).c_str(), ZIP_RDONLY, &code));
    if (!_archive) {
        throw_zip_code(code);
    }
}

ZipArchive::~ZipArchive() = default;

std::vector<ZipEntry> ZipArchive::entries() const {
    const zip_int64_t count = zip_get_num_entries(_archive.get(), 0);
    if (count < 0) {
        throw_zip_error(zip_get_error(_archive.get()));
    }
    std::vector<ZipEntry> result;
    result.reserve(static_cast<size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(_archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!name) {
            throw_zip_error(zip_get_error(_archive.get()));
        }
        ZipEntry entry;
        entry.index = index;
        entry.name = name;
        entry.is_folder = entry.name.ends_with('/');
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(_archive.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == OPSYS_UNIX) {
            const unsigned mode = attributes >> 16;
            entry.is_link = (mode & FILE_TYPE_MASK) == LINK_TYPE;
            if (mode != 0) {
                entry.unix_mode = mode & PERMISSION_BITS;
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

ZipMemberReader ZipArchive::open_member(zip_uint64_t index) const {
    zip_file_t* file = zip_fopen_index(_archive.get(), index, 0);
    if (!file) {
        throw_zip_error(zip_get_error(_archive.get()));
    }
    return ZipMemberReader(file);
}

ZipMemberReader::~ZipMemberReader() {
    if (_file) {
        zip_fclose(_file);
    }
}

size_t ZipMemberReader::read(char* buffer, size_t size) {
    const zip_int64_t got = zip_fread(_file, buffer, size);
    if (got < 0) {
        throw_zip_error(zip_file_get_error(_file));
    }
    return static_cast<size_t>(got);
}

void ZipMemberReader::close() {
    zip_file_t* file = _file;
    _file = nullptr;
    const int code = zip_fclose(file);
    if (code != 0) {
        throw_zip_code(code);
    }
}

}  // namespace tolvane
