#include "support/zip_builder.h"

#include <memory>
#include <stdexcept>

#include <zip.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

constexpr size_t READ_CHUNK = 64 * 1024;

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipSource = std::unique_ptr<zip_source_t, SourceFree>;
using ZipArchive = std::unique_ptr<zip_t, ArchiveDiscard>;

[[noreturn]] void zip_failure(const std::string& what) {
    throw std::runtime_error("cannot build zip: " + what);
}

void add_member(zip_t* archive, const ZipMemberSpec& member) {
    zip_int64_t index = -1;
    if (member.name.ends_with('/')) {
        index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
        zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
        if (!source) {
            zip_failure(member.name + ": " + zip_strerror(archive));
        }
        index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
        } else if (!member.compress) {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
    }
    if (index < 0) {
        zip_failure(member.name + ": " + zip_strerror(archive));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (member.mtime) {
        zip_file_set_mtime(archive, at, *member.mtime, 0);
    }
    if (member.unix_mode) {
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(*member.unix_mode) << 16);
    }
}

// Adds the members and writes the archive out.
void fill_and_close(ZipArchive archive, const std::vector<ZipMemberSpec>& members) {
    for (const auto& member : members) {
        add_member(archive.get(), member);
    }
    if (zip_close(archive.get()) != 0) {
        zip_failure(zip_strerror(archive.get()));
    }
    archive.release();  // zip_close freed it
}

std::string read_all(zip_source_t* source) {
    if (zip_source_open(source) != 0) {
        zip_failure("cannot read the archive back");
    }
    std::string bytes;
    std::string chunk(READ_CHUNK, '\0');
    zip_int64_t got = 0;
    while ((got = zip_source_read(source, chunk.data(), chunk.size())) > 0) {
        bytes.append(chunk.data(), static_cast<size_t>(got));
    }
    zip_source_close(source);
    if (got < 0) {
        zip_failure("cannot read the archive back");
    }
    return bytes;
}

}  // namespace

std::string zip_bytes(const std::vector<ZipMemberSpec>& members) {
    zip_error_t error;
    zip_error_init(&error);
    const auto fail_with_error = [&error] {
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_failure(why);
    };
    ZipSource buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        fail_with_error();
    }
    ZipArchive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        fail_with_error();
    }
    zip_error_fini(&error);
    zip_source_keep(buffer.get());  // the archive holds one reference, we keep ours to read the result

    fill_and_close(std::move(archive), members);
    return read_all(buffer.get());
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipMemberSpec>& members) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    int code = 0;
    ZipArchive archive(zip_open(platform::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        zip_failure("cannot create " + path.string());
    }
    fill_and_close(std::move(archive), members);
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
