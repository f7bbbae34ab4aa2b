#include "support/zip_builder.h"

#include <stdexcept>

#include <zip.h>

#include "support/temp_dir.h"

namespace tolvane::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipMemberSpec>& members) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        throw std::runtime_error("zip_open failed");
    }
    for (const auto& member : members) {
        zip_int64_t index = -1;
        if (member.name.ends_with('/')) {
            index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
            index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zip_source_free(source);
            } else if (!member.compress) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
            }
        }
        if (index < 0) {
            const std::string why = zip_strerror(archive);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + member.name + ": " + why);
        }
        if (member.unix_mode) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(*member.unix_mode) << 16);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string why = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("zip_close failed: " + why);
    }
}

void corrupt_stored_data(const std::filesystem::path& path, const std::string& stored_data) {
    std::string bytes = read_file(path);
    const auto at = bytes.find(stored_data);
    if (at == std::string::npos || bytes.find(stored_data, at + 1) != std::string::npos) {
        throw std::runtime_error("stored data not found exactly once");
    }
    bytes[at + stored_data.size() / 2] ^= 0x5A;
    write_file(path, bytes);
}

}  // namespace tolvane::testing
