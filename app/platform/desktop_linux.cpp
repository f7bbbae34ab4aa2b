/*
 * Hands addresses and folders to the desktop's default handler, moves items to the trash and looks
 * up MIME types, through GIO. Objects, strings and errors that GLib gives to the caller go into
 * CHandle wrappers, so early returns and throws free them. The two open functions report failure
 * as false, move_to_trash throws with a message for the user, and the MIME lookup answers with an
 * empty string when it has no definite type.
 */
#include <gio/gio.h>

#include <memory>

#include "common/c_handle.h"
#include "platform/platform.h"

namespace tolvane::platform {
namespace {

using ErrorPtr = CHandle<GError, g_error_free>;
using GString = CHandle<gchar, g_free>;
using FilePtr = CHandle<GFile, g_object_unref>;

constexpr const char* UNKNOWN_CONTENT_TYPE = "application/octet-stream";

}  // namespace

bool open_in_browser(const std::string& url) {
    GError* raw_error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    return ok && !error;
}

bool open_folder(const std::filesystem::path& folder) {
    const FilePtr file(g_file_new_for_path(folder.c_str()));
    // The launcher takes URIs, not paths; GIO does the escaping, so a space in a folder name is
    // written as %20.
    const GString uri(g_file_get_uri(file.get()));
    GError* raw_error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    return ok && !error;
}

void move_to_trash(const std::filesystem::path& item) {
    const FilePtr file(g_file_new_for_path(item.c_str()));
    GError* raw_error = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw_error)) {
        return;
    }
    const ErrorPtr error(raw_error);
    const std::string detail = error ? error->message : "未知错误";
    // Two causes get a message of their own with GLib's text in brackets; other failures pass that
    // text on alone.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
        throw std::runtime_error("所在磁盘没有可用的回收站（" + detail + "）");
    }
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
        throw std::runtime_error("没有移动它的权限（" + detail + "）");
    }
    throw std::runtime_error(detail);
}

std::string mime_type_for_extension(const std::string& extension) {
    if (extension.empty()) {
        return {};
    }
    // The shared MIME database matches file-name globs; a bare name with the
    // extension asks it for exactly that table entry, without sniffing content.
    const std::string probe = "file" + extension;
    gboolean uncertain = FALSE;
    GString content_type(g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain));
    if (!content_type || uncertain) {
        return {};
    }
    GString mime(g_content_type_get_mime_type(content_type.get()));
    // The generic type only says that nothing is known, so it becomes the same empty result as a
    // failed guess.
    if (!mime || std::string(mime.get()) == UNKNOWN_CONTENT_TYPE) {
        return {};
    }
    return mime.get();
}

}  // namespace tolvane::platform
