#include <gio/gio.h>

#include <memory>

#include "common/c_handle.h"
#include "platform/platform.h"

namespace tolvane::platform {
namespace {

using ErrorPtr = CHandle<GError, g_error_free>;
using GString = CHandle<gchar, g_free>;

constexpr const char* UNKNOWN_CONTENT_TYPE = "application/octet-stream";

}  // namespace

bool open_in_browser(const std::string& url) {
    GError* raw_error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    return ok && !error;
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
    if (!mime || std::string(mime.get()) == UNKNOWN_CONTENT_TYPE) {
        return {};
    }
    return mime.get();
}

}  // namespace tolvane::platform
