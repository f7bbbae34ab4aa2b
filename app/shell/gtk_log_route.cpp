/*
 * Installs a GLib log writer that passes structured messages on to the program's log channels. For
 * each message, the writer picks out domain and text, lets GLib decide whether to drop it, and
 * then logs it at the matching spdlog level.
 */
#include "shell/gtk_log_route.h"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>

#include "backend/logger/logger.h"

namespace tolvane::shell {
namespace {

constexpr const char* UNNAMED_DOMAIN = "GLib";

// Tests bits from the most severe down, because flags can carry other bits, such as the fatal one,
// beside the level.
spdlog::level::level_enum level_of(GLogLevelFlags flags) {
    if (flags & G_LOG_LEVEL_ERROR) return spdlog::level::critical;
    if (flags & G_LOG_LEVEL_CRITICAL) return spdlog::level::err;
    if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
    return spdlog::level::debug;
}

std::string field_text(const GLogField& field) {
    if (!field.value) {
        return {};
    }
    const auto* text = static_cast<const char*>(field.value);
    // A negative length marks null-terminated text; otherwise the value may lack a terminator.
    return field.length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(field.length));
}

GLogWriterOutput write_to_channels(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string domain;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
            domain = field_text(fields[i]);
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
            message = field_text(fields[i]);
        }
    }
    // Debug messages stay as quiet as GLib keeps them (G_MESSAGES_DEBUG decides).
    if (g_log_writer_default_would_drop(flags, domain.empty() ? nullptr : domain.c_str())) {
        return G_LOG_WRITER_HANDLED;
    }
    try {
        logger::channel(domain.empty() ? UNNAMED_DOMAIN : domain)->log(level_of(flags), "{}", message);
    } catch (...) {
        // An exception must not unwind through GLib's C frames, so GLib's own writer takes the
        // message instead.
        return g_log_writer_default(flags, fields, count, nullptr);
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logging() {
    // GLib accepts a writer function only once per process.
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write_to_channels, nullptr, nullptr); });
}

}  // namespace tolvane::shell
