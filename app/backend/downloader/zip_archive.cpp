/*
 * Reads ZIP archives through libzip and turns its failures into ZipError. A ZipArchive opens the
 * file, lists its members with decoded names and link or permission data, and opens a member by
 * the index from that list. The returned reader is read until it gives 0 and then closed
 * explicitly, since only the explicit close reports a failure. Failures are looked up in one
 * table, which supplies both the user's text and the malformed flag.
 */
#include "backend/downloader/zip_archive.h"

#include "backend/downloader/download_shape.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

// What the user reads for each libzip code, and whether the code means "not a ZIP
// archive, or a damaged one". libzip's own description follows in brackets.
struct CodeText {
    int code;
    const char* text;
    bool malformed;
};

// The flag separates a bad file from a good one that cannot be handled here: encryption, an
// unsupported method, a split archive or an I/O failure is not malformed. A code not listed gets
// OTHER_CODE_TEXT and counts as not malformed.
constexpr CodeText CODE_TEXTS[] = {
    {ZIP_ER_NOZIP, "不是有效的 zip 压缩包", true},
    {ZIP_ER_INCONS, "压缩包已损坏", true},
    {ZIP_ER_CRC, "压缩包已损坏，校验失败", true},
    {ZIP_ER_ZLIB, "压缩包已损坏，无法解压数据", true},
    {ZIP_ER_EOF, "压缩包不完整", true},
#ifdef ZIP_ER_COMPRESSED_DATA
    {ZIP_ER_COMPRESSED_DATA, "压缩包已损坏，无法解压数据", true},
#endif
    // A member header that points outside the archive or disagrees with it.
    {ZIP_ER_INVAL, "压缩包结构异常，无法解压", true},
    {ZIP_ER_NOPASSWD, "压缩包已加密，无法解压", false},
    {ZIP_ER_WRONGPASSWD, "压缩包已加密，无法解压", false},
    {ZIP_ER_ENCRNOTSUPP, "压缩包使用了不支持的加密方式，无法解压", false},
    {ZIP_ER_COMPNOTSUPP, "压缩包使用了不支持的压缩方式，无法解压", false},
    {ZIP_ER_MULTIDISK, "不支持分卷压缩包，无法解压", false},
    {ZIP_ER_OPEN, "无法打开压缩包", false},
    {ZIP_ER_READ, "无法读取压缩包", false},
    {ZIP_ER_SEEK, "无法读取压缩包", false},
    {ZIP_ER_TELL, "无法读取压缩包", false},
    {ZIP_ER_MEMORY, "内存不足，无法解压", false},
};
constexpr const char* OTHER_CODE_TEXT = "解压失败";

constexpr zip_uint8_t OPSYS_UNIX = ZIP_OPSYS_UNIX;
constexpr unsigned FILE_TYPE_MASK = 0170000;
constexpr unsigned LINK_TYPE = 0120000;
constexpr unsigned PERMISSION_BITS = 0777;  // never set-user, set-group or sticky bits

const CodeText* find_code(int code) {
    for (const CodeText& known : CODE_TEXTS) {
        if (known.code == code) {
            return &known;
        }
    }
    return nullptr;
}

// For an error owned by an archive or member handle: it is only read here, and its handle releases
// it.
[[noreturn]] void throw_zip_error(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    const CodeText* known = find_code(code);
    throw ZipError(describe_zip_error(code, zip_error_strerror(error)), known && known->malformed);
}

[[noreturn]] void throw_zip_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string before zip_error_fini, because the text libzip returns belongs to the
    // error object.
    const std::string detail = zip_error_strerror(&error);
    zip_error_fini(&error);
    const CodeText* known = find_code(code);
    throw ZipError(describe_zip_error(code, detail), known && known->malformed);
}

}  // namespace

std::string describe_zip_error(int code, const std::string& detail) {
    const CodeText* known = find_code(code);
    return std::string(known ? known->text : OTHER_CODE_TEXT) + "（" + detail + "）";
}

ZipArchive::ZipArchive(const std::filesystem::path& path) {
    std::error_code size_error;
    // When the size cannot be read, the call sets size_error and the path goes on to zip_open,
    // which then reports its own reason.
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

// Works in two passes: the first gathers stored names and attributes, the second fills in the
// decoded names. Both lists keep archive order, so position i means the same member in each.
std::vector<ZipEntry> ZipArchive::entries() const {
    const zip_int64_t count = zip_get_num_entries(_archive.get(), 0);
    if (count < 0) {
        throw_zip_error(zip_get_error(_archive.get()));
    }
    std::vector<ZipEntry> result;
    std::vector<std::string> stored_names;
    result.reserve(static_cast<size_t>(count));
    stored_names.reserve(static_cast<size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // The bytes as stored: libzip's own guess would read every name that is not
        // UTF-8 as CP437, garbling the code pages that Chinese systems write.
        const char* name = zip_get_name(_archive.get(), index, ZIP_FL_ENC_RAW);
        if (!name) {
            throw_zip_error(zip_get_error(_archive.get()));
        }
        stored_names.emplace_back(name);
        ZipEntry entry;
        entry.index = index;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(_archive.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == OPSYS_UNIX) {
            // Unix archivers keep the file mode in the upper 16 bits. A mode of 0120777 marks a
            // link with permissions 0777; 0100644 is a regular file with 0644.
            const unsigned mode = attributes >> 16;
            entry.is_link = (mode & FILE_TYPE_MASK) == LINK_TYPE;
            // A mode of 0 means nothing was recorded, so unix_mode stays empty instead of claiming
            // a file without permissions.
            if (mode != 0) {
                entry.unix_mode = mode & PERMISSION_BITS;
            }
        }
        result.push_back(std::move(entry));
    }
    // Decoding takes the whole list at once, so is_folder can only be set afterwards, from the
    // decoded name.
    std::vector<std::string> names = decode_member_names(stored_names);
    for (size_t i = 0; i < result.size(); ++i) {
        result[i].name = std::move(names[i]);
        result[i].is_folder = is_folder_name(result[i].name);
    }
    return result;
}

// The reader takes over the member handle. Use it while this archive is alive, since its data
// comes through the archive's handle.
ZipMemberReader ZipArchive::open_member(zip_uint64_t index) const {
    zip_file_t* file = zip_fopen_index(_archive.get(), index, 0);
    if (!file) {
        throw_zip_error(zip_get_error(_archive.get()));
    }
    return ZipMemberReader(file);
}

// Covers early exits such as an exception during reading; the result of the close is dropped here
// because a destructor must not throw.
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
    // Cleared before the close so that the destructor does not close the handle a second time when
    // this method throws. Nothing can be read afterwards.
    _file = nullptr;
    const int code = zip_fclose(file);
    if (code != 0) {
        throw_zip_code(code);
    }
}

}  // namespace tolvane
