#include "support/zip_builder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <zip.h>

#include "backend/common/text.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

constexpr size_t READ_CHUNK = 64 * 1024;

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
// Discarding drops an archive without writing it, so an exception while members are being added
// leaves no half-built output.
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
    // Names declared CP437 are written as they are and without the flag.
    const zip_flags_t encoding = member.utf8_flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
    // A name ending in a slash becomes a folder entry; its data, compress and password are not
    // used.
    if (member.name.ends_with('/')) {
        index = zip_dir_add(archive, member.name.c_str(), encoding);
    } else {
        // The source points into member.data without copying it, and libzip reads it only in
        // zip_close. The members must therefore live until fill_and_close returns.
        zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
        if (!source) {
            zip_failure(member.name + ": " + zip_strerror(archive));
        }
        // On success the archive owns the source, so it is freed here only on failure. With
        // ZIP_FL_OVERWRITE a second member of the same name replaces the first.
        index = zip_file_add(archive, member.name.c_str(), source, encoding | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
        } else {
            if (!member.compress) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
            }
            if (member.password && zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                                           member.password->c_str()) != 0) {
                zip_failure(member.name + ": " + zip_strerror(archive));
            }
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
        // For Unix entries the mode sits in the upper 16 bits: octal 100644 is 0x81A4 and becomes
        // 0x81A40000.
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(*member.unix_mode) << 16);
    }
}

// Adds the members and writes the archive out.
void fill_and_close(ZipArchive archive, const std::vector<ZipMemberSpec>& members) {
    for (const auto& member : members) {
        add_member(archive.get(), member);
    }
    // This is where the members are read, compressed and written. If it fails the archive is still
    // open, and the ZipArchive discards it as the exception leaves.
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
    // A read error ends the loop just as the end of the data does; only the sign of got tells them
    // apart.
    if (got < 0) {
        zip_failure("cannot read the archive back");
    }
    return bytes;
}

// libzip takes a name without the UTF-8 flag only when it is not UTF-8. Such a
// name that is UTF-8 is written as a stand-in of the same length (its bytes beyond
// ASCII as 0xFF) and put in place in the headers afterwards.
struct NameSwap {
    std::string stand_in;
    std::string name;
};

// Replaces the affected names in members and returns what swap_names needs to restore them. An
// "é.txt" of bytes C3 A9 2E 74 78 74 becomes FF FF 2E 74 78 74. No UTF-8 text contains FF, so
// libzip accepts the name as CP437, and the equal length keeps the header offsets valid.
std::vector<NameSwap> stand_in_names(std::vector<ZipMemberSpec>& members) {
    std::vector<NameSwap> swaps;
    for (auto& member : members) {
        const bool beyond_ascii = std::any_of(member.name.begin(), member.name.end(),
                                              [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (member.utf8_flag || !beyond_ascii || !is_utf8(member.name)) {
            continue;
        }
        NameSwap swap{member.name, member.name};
        for (char& c : swap.stand_in) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                c = '\xFF';
            }
        }
        member.name = swap.stand_in;
        swaps.push_back(std::move(swap));
    }
    return swaps;
}

// Zip numbers have their low byte first: 34 12 reads as 0x1234. Past the end, at() throws.
unsigned get_16(const std::string& bytes, size_t at) {
    return static_cast<unsigned char>(bytes.at(at)) | (static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

// Puts each name in place of its stand-in, in every local and central header.
void swap_names(std::string& bytes, const std::vector<NameSwap>& swaps) {
    // The two kinds of header differ in layout: a local one has the name length at 26 and the name
    // at 30, a central one at 28 and 46.
    const struct {
        const char* signature;
        size_t length_at;
        size_t name_at;
    } headers[] = {{"PK\x03\x04", 26, 30}, {"PK\x01\x02", 28, 46}};
    for (const auto& header : headers) {
        for (size_t at = bytes.find(header.signature); at != std::string::npos;
             at = bytes.find(header.signature, at + 1)) {
            if (at + header.name_at > bytes.size()) {
                continue;
            }
            const size_t length = get_16(bytes, at + header.length_at);
            for (const NameSwap& swap : swaps) {
                if (length == swap.stand_in.size() && bytes.compare(at + header.name_at, length, swap.stand_in) == 0) {
                    bytes.replace(at + header.name_at, length, swap.name);
                    break;
                }
            }
        }
    }
}

}  // namespace

std::string zip_bytes(const std::vector<ZipMemberSpec>& members_as_given) {
    std::vector<ZipMemberSpec> members = members_as_given;
    const std::vector<NameSwap> swaps = stand_in_names(members);
    zip_error_t error;
    zip_error_init(&error);
    const auto fail_with_error = [&error] {
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_failure(why);
    };
    // An empty buffer that libzip grows as it writes the archive into it.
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
    std::string bytes = read_all(buffer.get());
    // Only possible after closing, as the headers do not exist before.
    swap_names(bytes, swaps);
    return bytes;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipMemberSpec>& members_as_given) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::vector<ZipMemberSpec> members = members_as_given;
    if (!stand_in_names(members).empty()) {
        write_file(path, zip_bytes(members_as_given));
        return;
    }
    int code = 0;
    ZipArchive archive(zip_open(platform::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        zip_failure("cannot create " + platform::path_to_utf8(path));
    }
    fill_and_close(std::move(archive), members);
}

namespace {

constexpr char LOCAL_HEADER[] = "PK\x03\x04";
constexpr char CENTRAL_HEADER[] = "PK\x01\x02";
constexpr char END_RECORD[] = "PK\x05\x06";
constexpr size_t LOCAL_NAME_AT = 30;    // the name follows the fixed part of a local header
constexpr size_t CENTRAL_NAME_AT = 46;  // ... and of a central directory header

// Overwrites two bytes in place, low byte first, so nothing behind them moves.
void put_16(std::string& bytes, size_t at, unsigned value) {
    bytes.at(at) = static_cast<char>(value & 0xFF);
    bytes.at(at + 1) = static_cast<char>((value >> 8) & 0xFF);
}

// Where the header with `signature` for the member `name` starts.
size_t find_header(const std::string& bytes, const char* signature, size_t name_at, const std::string& name) {
    for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
        if (bytes.compare(at + name_at, name.size(), name) == 0) {
            return at;
        }
    }
    throw std::runtime_error("no header for " + name);
}

}  // namespace

// The method is stored twice, at 8 in the local header and at 10 in the central one, and both are
// set so that they agree. The data itself stays as it was: the archive then claims a method its
// data was not written with.
void set_compression_method(const std::filesystem::path& path, const std::string& name, unsigned method) {
    std::string bytes = read_file(path);
    put_16(bytes, find_header(bytes, LOCAL_HEADER, LOCAL_NAME_AT, name) + 8, method);
    put_16(bytes, find_header(bytes, CENTRAL_HEADER, CENTRAL_NAME_AT, name) + 10, method);
    write_file(path, bytes);
}

void mark_multi_disk(const std::filesystem::path& path) {
    std::string bytes = read_file(path);
    // The end record is the last part of the archive, so the search runs backwards and passes over
    // equal bytes in member data.
    const auto end = bytes.rfind(END_RECORD);
    if (end == std::string::npos) {
        throw std::runtime_error("no end record");
    }
    put_16(bytes, end + 4, 1);  // this is disk 1...
    put_16(bytes, end + 6, 1);  // ...and the directory starts on it
    write_file(path, bytes);
}

// Only the local name length changes. The central directory still lists the member, but a reader
// that works out where its data starts lands at least 30 + 65535 = 65565 bytes past the start of
// the header.
void break_local_header(const std::filesystem::path& path, const std::string& name) {
    std::string bytes = read_file(path);
    put_16(bytes, find_header(bytes, LOCAL_HEADER, LOCAL_NAME_AT, name) + 26, 0xFFFF);
    write_file(path, bytes);
}

void corrupt_stored_data(const std::filesystem::path& path, const std::string& stored_data) {
    std::string bytes = read_file(path);
    const auto at = bytes.find(stored_data);
    // A second match would leave it open which bytes belong to the member. The text is found only
    // if the member was stored uncompressed.
    if (at == std::string::npos || bytes.find(stored_data, at + 1) != std::string::npos) {
        throw std::runtime_error("stored data not found exactly once");
    }
    // XOR with a value other than zero always changes the byte, here the middle one: index 5 of
    // 10, where 0x41 would become 0x1B. The size stays the same, so the damage shows in the
    // checksum and not in the layout.
    bytes[at + stored_data.size() / 2] ^= 0x5A;
    write_file(path, bytes);
}

}  // namespace tolvane::testing
