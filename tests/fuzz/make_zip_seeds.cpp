// Writes hostile ZIP archives into a folder, as seeds for fuzz_zip_archive:
// climbing and absolute member paths, drive letters, links, checksum errors,
// declared sizes far beyond the data, clashes between files and folders, and the
// shapes of mods and maps (loose mod files, a mod folder, names in code page 936,
// a map with its preview).
//   make_zip_seeds FOLDER
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using tolvane::testing::read_file;
using tolvane::testing::write_file;
using tolvane::testing::write_zip;
using tolvane::testing::ZipMemberSpec;

// The type bits 0120000 mark a symbolic link in a Unix file mode. The member's data is then the
// link's target: "link" with the data "/etc" points at /etc.
constexpr unsigned LINK_MODE = 0120777;
constexpr std::time_t FIXED_TIME = 1700000000;  // seeds come out the same on every build

// main adds ".zip" to the name to get the file name, so no two seeds may share one.
struct Seed {
    const char* name;
    std::vector<ZipMemberSpec> members;
};

// The values fill ZipMemberSpec by position, so their order must follow its fields.
ZipMemberSpec file(std::string name, std::string data, std::optional<unsigned> mode = std::nullopt) {
    return {std::move(name), std::move(data), mode, false, FIXED_TIME};
}

// Clears the flag that declares a name to be UTF-8, because the names passed here are raw bytes
// that are not valid UTF-8.
ZipMemberSpec unflagged(std::string name, std::string data) {
    ZipMemberSpec member = file(std::move(name), std::move(data));
    member.utf8_flag = false;
    return member;
}

ZipMemberSpec folder(std::string name) {
    return {std::move(name), {}, std::nullopt, true, FIXED_TIME};
}

const std::vector<Seed>& seeds() {
    // The order of members is part of a seed. In "links", "link" comes before "link/passwd", so an
    // extractor that really made the link would write the second member into /etc. In "climbing",
    // "a/../../evil3.txt" goes down one folder and up two, which ends one level above the target
    // folder.
    static const std::vector<Seed> list = {
        {"game",
         {folder("RustedWarfare/"), file("RustedWarfare/RustedWarfare.exe", "#!/bin/sh\n", 0100755),
          folder("RustedWarfare/units/mods/"), folder("RustedWarfare/units/maps/")}},
        {"mod",
         {folder("maps/"), file("readme.txt", "read me"), file("mods/Cool.RWMOD", "mod data"),
          file("b.rwmod", "second")}},
        {"climbing",
         {file("../../evil.txt", "up"), file("..\\..\\evil2.txt", "up"), file("a/../../evil3.txt", "up"),
          file("./././x/../../y.txt", "up")}},
        {"absolute",
         {file("/tmp/evil_absolute.txt", "abs"), file("\\\\server\\share\\unc.txt", "unc"),
          file("//double/slash.txt", "abs")}},
        {"drives",
         {file("C:\\Windows\\evil.txt", "drive"), file("C:evil.txt", "drive"), file("c:/x/y.rwmod", "d"),
          file("\\\\?\\C:\\long.txt", "drive")}},
        {"links",
         {file("link", "/etc", LINK_MODE), file("link/passwd", "through a link"), file("up", "../..", LINK_MODE),
          file("up/evil.txt", "through a link"), file("mods/Linked.rwmod", "/etc/passwd", LINK_MODE)}},
        {"modes",
         {file("setuid", "s", 0104755), file("no_rights", "n", 0100000), file("fifo", "f", 0010644),
          file("device", "d", 0020644)}},
        {"clashes",
         {file("a", "file first"), file("a/b", "then a folder"), folder("c/"), file("c", "file on a folder"),
          file("dup.txt", "one"), file("dup.txt", "two")}},
        {"empty_names", {file("", "nameless"), folder("./"), file(".", "dot"), file("/", "root"), file("..", "up")}},
        {"mod_files_at_the_root", {file("mod-info.txt", "title: Tank"), file("tank.ini", "[core]")}},
        {"mod_folder",
         {folder("Tank/"), file("Tank/mod-info.txt", "title: Tank"), file("Tank/units/tank.ini", "[core]"),
          file("Tank/../../evil.ini", "up"), file("Tank/link", "/etc", LINK_MODE)}},
        {"mod_folder_gbk_names",
         {unflagged("\xb8\xd6\xcc\xfa/mod-info.txt", "title"),
          unflagged("\xb8\xd6\xcc\xfa/\xcc\xb9\xbf\xcb.ini", "[core]"), unflagged("\x81\x5c.rwmod", "not an archive")}},
        {"map_with_preview",
         {folder("maps/"), file("maps/Isle.TMX", "<?xml version=\"1.0\"?><map/>"), file("maps/ISLE_map.png", "png")}},
    };
    return list;
}

// Rewrites the 32-bit field at `offset` after every `signature` in the archive.
void patch_field(std::string& bytes, const std::string& signature, size_t offset, uint32_t value) {
    // The search goes by bytes alone, not by the archive's structure, so member names and data
    // must not contain the signature.
    for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
        for (size_t i = 0; i < 4 && at + offset + i < bytes.size(); ++i) {
            // ZIP stores numbers with the lowest byte first: 0x7FFFFFF0 is written as F0 FF FF 7F.
            bytes[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
}

// ZIP keeps a member's sizes twice, in the header before its data and in the central directory.
// Each change below patches both, so that the two still agree.
const std::string LOCAL_HEADER("PK\x03\x04", 4);
const std::string CENTRAL_HEADER("PK\x01\x02", 4);

// One member whose unpacked size (and, in a second archive, packed size) claims far
// more than the archive holds.
void write_lying_sizes(const fs::path& out) {
    const fs::path base = out / "sizes_base.zip";
    write_zip(base, {file("big.bin", "only a few bytes"), file("mods/Big.rwmod", "a few more")});
    std::string bytes = read_file(base);
    // The bytes are in memory by now; left in place, the base archive would become a seed of its
    // own.
    fs::remove(base);

    std::string unpacked = bytes;
    // The central header has one more two-byte field near its start, so the same size sits two
    // bytes later there: 22 and 24 here, 18 and 20 for the packed size. The value is 16 bytes
    // short of 2 GiB and still fits a signed 32-bit integer.
    patch_field(unpacked, LOCAL_HEADER, 22, 0x7FFFFFF0);
    patch_field(unpacked, CENTRAL_HEADER, 24, 0x7FFFFFF0);
    write_file(out / "huge_unpacked_size.zip", unpacked);

    // Starts again from the unpatched bytes, so that only the packed size is wrong in this
    // archive.
    std::string packed = bytes;
    patch_field(packed, LOCAL_HEADER, 18, 0x7FFFFFF0);
    patch_field(packed, CENTRAL_HEADER, 20, 0x7FFFFFF0);
    write_file(out / "huge_packed_size.zip", packed);

    std::string zip64 = bytes;
    // In a 32-bit size field, all bits set means that the real size is in a ZIP64 extra field. The
    // patch adds no such field.
    patch_field(zip64, LOCAL_HEADER, 22, 0xFFFFFFFF);
    patch_field(zip64, CENTRAL_HEADER, 24, 0xFFFFFFFF);
    write_file(out / "zip64_marker_without_record.zip", zip64);
}

void write_checksum_error(const fs::path& out) {
    const fs::path path = out / "checksum_error.zip";
    write_zip(path, {file("first.txt", "extracted before the damage"), file("units/mods/Bad.rwmod", "DAMAGED-MEMBER"),
                     file("after.txt", "never reached")});
    // The damage comes after writing, so the recorded checksum still belongs to the intact data.
    // The text must match the data of the second member above.
    tolvane::testing::corrupt_stored_data(path, "DAMAGED-MEMBER");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_zip_seeds FOLDER\n");
        return 2;
    }
    try {
        const fs::path out = argv[1];
        fs::create_directories(out);
        for (const auto& seed : seeds()) {
            write_zip(out / (std::string(seed.name) + ".zip"), seed.members);
        }
        write_lying_sizes(out);
        write_checksum_error(out);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_zip_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
