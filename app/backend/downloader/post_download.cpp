#include "backend/downloader/post_download.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "backend/common/text.h"
#include "backend/downloader/download_error.h"
#include "backend/downloader/download_record.h"
#include "backend/downloader/download_shape.h"
#include "backend/downloader/zip_archive.h"
#include "common/c_handle.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolvane {
namespace {

constexpr size_t COPY_BUFFER_SIZE = 256 * 1024;
constexpr const char* PART_SUFFIX = ".part";
constexpr fs::perms OWNER_READ_WRITE = fs::perms::owner_read | fs::perms::owner_write;

using FilePtr = CHandle<std::FILE, fclose>;

[[noreturn]] void raise_file_error(const std::string& what, const fs::path& path, int error_number) {
    throw DownloadError(what + " " + platform::path_to_utf8(path) + "（" +
                        std::generic_category().message(error_number) + "）");
}

void make_folders(const fs::path& folder) {
    if (folder.empty()) {
        return;  // the current folder
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw DownloadError("无法创建文件夹 " + platform::path_to_utf8(folder) + "（" + error.message() + "）");
    }
}

constexpr const char* SHUTDOWN_TEXT = "程序正在退出，解压已中止";
// Beside the download in the temporary folder: a mod folder while it is unpacked.
constexpr const char* UNPACK_SUFFIX = ".unpack";
const std::atomic<bool> NEVER_STOP{false};

// Thrown when the stop flag ends a copy; each caller says what that means.
struct StopRequested {};

// Streams one member into a new file at `target`; the reader's close is checked.
// `stop` ends a long member early (StopRequested).
void copy_member(const ZipArchive& archive, zip_uint64_t index, const fs::path& target, std::vector<char>& buffer,
                 const std::atomic<bool>& stop = NEVER_STOP) {
    ZipMemberReader reader = archive.open_member(index);
    FilePtr out(platform::open_c_file(target, "wb"));
    if (!out) {
        raise_file_error("无法写入文件", target, errno);
    }
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    for (;;) {
        const size_t got = reader.read(buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        if (stop.load()) {
            throw StopRequested{};
        }
        if (std::fwrite(buffer.data(), 1, got, out.get()) != got) {
            raise_file_error("无法写入文件", target, errno);
        }
    }
    reader.close();
    if (std::fclose(out.release()) != 0) {
        raise_file_error("无法写入文件", target, errno);
    }
}

void write_extracted_file(const ZipArchive& archive, const ZipEntry& entry, const fs::path& target,
                          std::vector<char>& buffer, const std::atomic<bool>& stop) {
    // Unlink first: an existing read-only file or a link at this place is replaced,
    // never written through.
    std::error_code error;
    const auto existing = fs::symlink_status(target, error);
    if (fs::exists(existing) && !fs::is_directory(existing)) {
        fs::remove(target, error);
    }
    try {
        copy_member(archive, entry.index, target, buffer, stop);
    } catch (...) {
        fs::remove(target, error);  // never leave a damaged member behind
        throw;
    }
    // A link member is kept as a plain file holding its target text.
    if (entry.unix_mode && !entry.is_link) {
        const auto mode = static_cast<fs::perms>(*entry.unix_mode) | OWNER_READ_WRITE;
        fs::permissions(target, mode, fs::perm_options::replace, error);
    }
}

// The relative path of a member's elements from `first` on.
fs::path relative_path(const std::vector<std::string>& elements, size_t first) {
    fs::path result;
    for (size_t i = first; i < elements.size(); ++i) {
        result /= platform::path_from_utf8(elements[i]);
    }
    return result;
}

// The first bytes of a file; empty when it cannot be read.
std::string read_head(const fs::path& file) {
    FilePtr in(platform::open_c_file(file, "rb"));
    if (!in) {
        return {};
    }
    std::string head(CONTENT_HEAD_SIZE, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), in.get()));
    return head;
}

// False for a file that is no ZIP archive or a damaged one; other failures throw.
bool opens_as_zip(const fs::path& file) {
    try {
        ZipArchive archive(file);
        archive.entries();
    } catch (const ZipError& error) {
        if (!error.malformed()) {
            throw;
        }
        return false;
    }
    return true;
}

void remove_quietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Everything that finalising a mod or map does to files. What goes into the game's
// folders is written under a temporary name first and appears there in one rename;
// the download and its resume record go once the resource is in place; a refused
// download is deleted. A failure in between leaves no temporary file behind.
class ResourcePlacement {
public:
    struct MemberFile {
        zip_uint64_t index;
        fs::path target;
    };
    // A refusal text for the member written at the path, or nullopt when it may be placed.
    using MemberCheck = std::function<std::optional<std::string>(const fs::path&)>;

    ResourcePlacement(const DownloadTask& task, fs::path store_to) : _task(task), _store_to(std::move(store_to)) {}

    // The download itself is the resource.
    void place_download() {
        move_to(_task.dest(), _store_to);
        remove_record(_task.dest());
    }

    // Members become files. The first is the resource and must pass `check`; the
    // others go beside it, and are in place before it appears.
    void place_members(const std::vector<MemberFile>& files, const MemberCheck& check) {
        std::vector<fs::path> parts;
        for (const MemberFile& file : files) {
            parts.push_back(fs::path(file.target) += PART_SUFFIX);
            remove_stale(parts.back());
        }
        std::vector<fs::path> placed;
        try {
            {
                // Closed before a refusal deletes the download (Windows keeps open files).
                ZipArchive archive(_task.dest());
                std::vector<char> buffer(COPY_BUFFER_SIZE);
                for (size_t i = 0; i < files.size(); ++i) {
                    copy_member(archive, files[i].index, parts[i], buffer);
                }
            }
            if (auto refusal = check(parts.front())) {
                refuse(*refusal);
            }
            for (size_t i = files.size(); i-- > 0;) {
                move_to(parts[i], files[i].target);
                placed.push_back(files[i].target);
            }
        } catch (...) {
            for (const fs::path& part : parts) {
                remove_quietly(part);
            }
            if (placed.size() < files.size()) {
                for (const fs::path& companion : placed) {
                    remove_quietly(companion);  // never a preview without its map
                }
            }
            throw;
        }
        cleanup_dest(_task);
    }

    // Unpacks the archive's members, `top_folder` stripped, as the folder that the
    // target names without its extension. The folder is built in the temporary
    // folder and renamed into place. False when `stop` ended the work; nothing is
    // placed then, and the download stays.
    bool place_folder(const std::vector<ZipEntry>& members, const std::string& top_folder,
                      const std::atomic<bool>& stop) {
        const fs::path folder =
            _store_to.parent_path() /
            platform::path_from_utf8(without_last_extension(platform::path_to_utf8(_store_to.filename())));
        const fs::path unpacked = fs::path(_task.dest()) += UNPACK_SUFFIX;
        remove_quietly(unpacked);  // left by an interrupted run
        try {
            make_folders(unpacked);
            ZipArchive archive(_task.dest());
            std::vector<char> buffer(COPY_BUFFER_SIZE);
            for (const ZipEntry& entry : members) {
                if (stop.load()) {
                    throw StopRequested{};
                }
                const auto elements = member_path_elements(entry.name);
                if (elements.size() < 2 || elements.front() != top_folder) {
                    continue;  // the top folder's own entry
                }
                const fs::path target = unpacked / relative_path(elements, 1);
                if (entry.is_folder) {
                    make_folders(target);
                    continue;
                }
                make_folders(target.parent_path());
                write_extracted_file(archive, entry, target, buffer, stop);
            }
            std::error_code error;
            platform::move_folder(unpacked, folder, error);
            if (error) {
                throw DownloadError("文件保存失败：" + platform::path_to_utf8(folder) + "（" + error.message() + "）");
            }
        } catch (const StopRequested&) {
            remove_quietly(unpacked);
            return false;
        } catch (...) {
            remove_quietly(unpacked);
            throw;
        }
        cleanup_dest(_task);
        return true;
    }

    // Deletes the download and fails with the refusal.
    [[noreturn]] void refuse(const std::string& text) {
        cleanup_dest(_task);
        throw DownloadError(text);
    }

private:
    static void remove_stale(const fs::path& part) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(part, error))) {
            fs::remove(part, error);
            if (error) {
                throw DownloadError("无法删除临时文件 " + platform::path_to_utf8(part) + "（" + error.message() + "）");
            }
        }
    }

    const DownloadTask& _task;
    const fs::path _store_to;
};

// Whether a member written out at `part` may be placed as the resource.
std::optional<std::string> check_member(ResourceKind kind, const std::string& accepted, const fs::path& part) {
    const bool zip = kind == ResourceKind::MOD && opens_as_zip(part);
    if (const auto refused = refused_member(kind, sniff_content(read_head(part)), zip)) {
        return refusal_text(*refused, kind, accepted);
    }
    return std::nullopt;
}

fs::path preview_beside(const fs::path& map) {
    const std::string stem = without_last_extension(platform::path_to_utf8(map.filename()));
    return map.parent_path() / platform::path_from_utf8(stem + MAP_PREVIEW_SUFFIX);
}

}  // namespace

std::string name_extension(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    const std::string_view element = cut == std::string_view::npos ? name : name.substr(cut + 1);
    return to_lower_ascii(last_extension(element));
}

std::string pick_original_name(const DownloadTask& task) {
    std::string address = task.url();
    address = address.substr(0, address.find('?'));
    address = address.substr(0, address.find('#'));
    address = trim_whitespace(address);

    std::string candidate;
    size_t start = 0;
    while (start <= address.size()) {
        const size_t end = std::min(address.find_first_of("/\\", start), address.size());
        const std::string element = address.substr(start, end - start);
        if (!element.empty() && element != ".") {
            candidate = element;
        }
        start = end + 1;
    }
    candidate = trim_whitespace(candidate);
    if (!candidate.empty() && candidate.find('.') != std::string::npos && !candidate.starts_with('.')) {
        return candidate;
    }
    return platform::path_to_utf8(task.dest().filename());
}

void move_to(const fs::path& source, const fs::path& target) {
    std::error_code error;
    platform::move_file_replacing(source, target, error);
    if (error) {
        throw DownloadError("文件保存失败：" + error.message());
    }
}

void cleanup_dest(const DownloadTask& task) noexcept {
    std::error_code ignored;
    fs::remove(task.dest(), ignored);
    remove_record(task.dest());
}

bool finalize_resource(const DownloadTask& task, const fs::path& store_to,
                       const std::optional<std::string>& accept_ext) {
    const std::string accepted = to_lower_ascii(trim_whitespace(accept_ext.value_or("")));
    make_folders(store_to.parent_path());

    std::optional<std::vector<ZipEntry>> entries;
    try {
        ZipArchive archive(task.dest());
        entries = archive.entries();
    } catch (const ZipError& error) {
        if (!error.malformed()) {
            throw;
        }
    }
    const std::string head = read_head(task.dest());
    DownloadFacts facts{accepted, name_extension(pick_original_name(task)), std::nullopt, head};
    if (entries) {
        facts.members.emplace();
        for (const ZipEntry& entry : *entries) {
            facts.members->push_back(entry.name);
        }
    }

    const Classification found = classify_download(facts);
    const ResourceKind kind = resource_kind_of(accepted);
    const auto check = [&](const fs::path& part) { return check_member(kind, accepted, part); };
    ResourcePlacement placement(task, store_to);
    switch (found.shape) {
        case Shape::SINGLE_FILE:
        case Shape::MOD_ARCHIVE:
            placement.place_download();
            return true;
        case Shape::MEMBER:
            placement.place_members({{(*entries)[*found.member].index, store_to}}, check);
            return true;
        case Shape::MAP_MEMBER: {
            std::vector<ResourcePlacement::MemberFile> files{{(*entries)[*found.member].index, store_to}};
            if (found.preview) {
                files.push_back({(*entries)[*found.preview].index, preview_beside(store_to)});
            }
            placement.place_members(files, check);
            return true;
        }
        case Shape::MOD_FOLDER:
            return placement.place_folder(*entries, found.top_folder, task.cancel_flag());
        default:
            placement.refuse(refusal_text(found.shape, kind, accepted));
    }
}

fs::path confined_member_path(std::string_view stored_name) {
    return relative_path(member_path_elements(stored_name), 0);
}

void extract_game_archive(const DownloadTask& task, const fs::path& extract_to, const std::atomic<bool>& stop) {
    make_folders(extract_to);
    try {
        ZipArchive archive(task.dest());
        std::vector<char> buffer(COPY_BUFFER_SIZE);
        fs::path last_folder;
        for (const ZipEntry& entry : archive.entries()) {
            if (stop.load()) {
                throw StopRequested{};
            }
            const fs::path relative = confined_member_path(entry.name);
            if (relative.empty()) {
                continue;
            }
            const fs::path target = extract_to / relative;
            if (entry.is_folder) {
                make_folders(target);
                continue;
            }
            if (target.parent_path() != last_folder) {
                make_folders(target.parent_path());
                last_folder = target.parent_path();
            }
            write_extracted_file(archive, entry, target, buffer, stop);
        }
    } catch (const StopRequested&) {
        throw DownloadError(SHUTDOWN_TEXT);
    } catch (const ZipError& error) {
        if (!error.malformed()) {
            throw;
        }
        cleanup_dest(task);
        throw DownloadError(NOT_A_ZIP_TEXT);
    }
}

}  // namespace tolvane
