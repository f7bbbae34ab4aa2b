#include "backend/downloader/post_download.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "backend/common/text.h"
#include "backend/downloader/download_error.h"
#include "backend/downloader/download_record.h"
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
const std::atomic<bool> NEVER_STOP{false};

// Streams one member into a new file at `target`; the reader's close is checked.
// `stop` ends a long member early when the program shuts down.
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
            throw DownloadError(SHUTDOWN_TEXT);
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

std::string reject_wrong_format(const std::string& accepted) {
    return format_refusal("资源文件格式不正确（应为 " + accepted + "），已拒绝下载");
}

std::string reject_no_member(const std::string& accepted) {
    return format_refusal("压缩包内未找到 " + accepted + " 文件，已拒绝下载");
}

void copy_chosen_member(const DownloadTask& task, zip_uint64_t index, const fs::path& store_to) {
    fs::path part = store_to;
    part += PART_SUFFIX;
    std::error_code error;
    if (fs::exists(fs::symlink_status(part, error))) {
        fs::remove(part, error);
        if (error) {
            throw DownloadError("无法删除临时文件 " + platform::path_to_utf8(part) + "（" + error.message() + "）");
        }
    }
    try {
        ZipArchive archive(task.dest());
        std::vector<char> buffer(COPY_BUFFER_SIZE);
        copy_member(archive, index, part, buffer);
        platform::move_file_replacing(part, store_to, error);
        if (error) {
            throw DownloadError("文件保存失败：" + error.message());
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw;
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

void finalize_resource(const DownloadTask& task, const fs::path& store_to,
                       const std::optional<std::string>& accept_ext) {
    const std::string accepted = to_lower_ascii(trim_whitespace(accept_ext.value_or("")));
    make_folders(store_to.parent_path());

    std::optional<std::vector<ZipEntry>> members;
    try {
        ZipArchive archive(task.dest());
        members = archive.entries();
    } catch (const ZipError& error) {
        if (!error.malformed()) {
            throw;
        }
    }

    const bool address_has_accepted_ext = name_extension(pick_original_name(task)) == accepted;
    if (!members) {
        if (!accepted.empty() && !address_has_accepted_ext) {
            cleanup_dest(task);
            throw DownloadError(reject_wrong_format(accepted));
        }
        move_to(task.dest(), store_to);
        remove_record(task.dest());
        return;
    }

    for (const ZipEntry& entry : *members) {
        if (!entry.is_folder && name_extension(entry.name) == accepted) {
            copy_chosen_member(task, entry.index, store_to);
            cleanup_dest(task);
            return;
        }
    }
    // A file of the accepted kind may itself be a ZIP archive (a .rwmod mod is):
    // when the address names such a file, the download is the resource.
    if (!accepted.empty() && address_has_accepted_ext) {
        move_to(task.dest(), store_to);
        remove_record(task.dest());
        return;
    }
    cleanup_dest(task);
    throw DownloadError(reject_no_member(accepted));
}

fs::path confined_member_path(std::string_view stored_name) {
    std::string name(stored_name);
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.erase(0, 2);
    }
    fs::path result;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string element = name.substr(start, end - start);
        if (!element.empty() && element != "." && element != "..") {
            result /= platform::path_from_utf8(element);
        }
        start = end + 1;
    }
    return result;
}

void extract_game_archive(const DownloadTask& task, const fs::path& extract_to, const std::atomic<bool>& stop) {
    make_folders(extract_to);
    try {
        ZipArchive archive(task.dest());
        std::vector<char> buffer(COPY_BUFFER_SIZE);
        fs::path last_folder;
        for (const ZipEntry& entry : archive.entries()) {
            if (stop.load()) {
                throw DownloadError(SHUTDOWN_TEXT);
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
    } catch (const ZipError& error) {
        if (!error.malformed()) {
            throw;
        }
        cleanup_dest(task);
        throw DownloadError(NOT_A_ZIP_TEXT);
    }
}

}  // namespace tolvane
