// The floor the launcher's start-up and memory are compared with: the same engine
// in the same kind of window, showing a near-empty page from the same kind of page
// address, with nothing of the launcher behind it (no logging, settings, back end,
// page API, worker threads or launcher page).
//
// What it shares with the launcher is only what makes the comparison fair: the
// engine's environment (its rendering choice), the page scheme registered as secure,
// and the script that reports the first frame on screen, so that "first paint" means
// the same moment in both. It prints "shell: first paint" to stderr, as the launcher
// logs it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/page_files.h"
#include "shell/page_scripts.h"
#include "shell/webkit_page_view.h"

namespace {

const auto loaded_at = std::chrono::steady_clock::now();

double seconds_since_start() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded_at).count();
}

constexpr const char* FLOOR_PAGE =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
    "<title>Tolvane Launcher</title></head><body><p>启动器</p></body></html>";
constexpr const char* POST_MESSAGE =
    "((channel) => (text) => channel.postMessage(text))(window.webkit.messageHandlers.kelShell)";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(FLOOR_PAGE, std::strlen(FLOOR_PAGE), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(FLOOR_PAGE)), "text/html");
    g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    gchar* text = jsc_value_to_string(message);
    static bool painted = false;
    if (!painted && std::string(text) == tolvane::shell::scripts::PAINTED_MESSAGE) {
        painted = true;
        std::fprintf(stderr, "shell: first paint %.3f s after start\n", seconds_since_start());
        std::fflush(stderr);
    }
    g_free(text);
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    tolvane::shell::prepare_engine_environment();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "engine_floor: no display\n");
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new();
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, tolvane::shell::PAGE_SCHEME);
    webkit_web_context_register_uri_scheme(context, tolvane::shell::PAGE_SCHEME, serve_page, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string channel = tolvane::shell::scripts::SHELL_CHANNEL;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_message),
                     nullptr);
    const std::string script = tolvane::shell::scripts::shell_script(POST_MESSAGE);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tolvane Launcher");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    std::fprintf(stderr, "shell: loading page %s (%.3f s after start)\n", tolvane::shell::page_address().c_str(),
                 seconds_since_start());
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), tolvane::shell::page_address().c_str());
    gtk_main();
    g_object_unref(content);
    g_object_unref(context);
    return 0;
}
