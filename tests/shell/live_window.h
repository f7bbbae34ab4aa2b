#pragma once
// A real launcher window on a test page, driven from the test thread, which is
// also the GUI thread: every wait pumps the GTK main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/bridge/bridge.h"
#include "backend/bridge/closing.h"
#include "backend/bridge/page_api.h"
#include "backend/config/config.h"
#include "shell/gtk_main_window.h"
#include "shell/page_files.h"
#include "support/temp_dir.h"

namespace tolvane::testing {

using namespace std::chrono_literals;

// The page the window tests load: a drag-region title bar, an event recorder and
// the close hook.
inline constexpr const char* TEST_PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="style.css"></head>
<body>
<div id="title" class="kel-drag-region">Tolvane test page <button id="close">x</button></div>
<main>body</main>
<script>
  window.__events = [];
  window.__apiReady = 0;
  window.__closeAttempts = 0;
  window.addEventListener('kel:api-ready', () => { window.__apiReady += 1; });
  window.addEventListener('kel:test', (event) => { window.__events.push(event.detail); });
  window.__kel = { onCloseAttempt: () => { window.__closeAttempts += 1; } };
</script>
</body></html>)HTML";

inline constexpr const char* TEST_STYLE =
    "html,body{margin:0;height:100%;background:#1d2330;color:#e8e8e8;font:14px sans-serif}"
    "#title{height:40px;line-height:40px;padding:0 12px;background:#2f3b55}";

// Pumps the main loop until `done` holds or the time runs out.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(1000);
        }
    }
    return true;
}

class LiveWindow {
public:
    // Lets a test answer some page calls itself; nothing means the real bridge answers.
    using Intercept = std::function<std::optional<Json>(const std::string& method, const Json& args)>;

    explicit LiveWindow(const std::filesystem::path& page_folder)
        : config(std::make_shared<Config>(_settings_dir / "config.json")),
          bridge(std::make_shared<Bridge>(config, _settings_dir.path())) {
        auto intercept_state = _intercept_state;
        std::weak_ptr<Bridge> weak_bridge = bridge;
        window = std::make_shared<shell::MainWindow>(
            published_function_list(), [intercept_state, weak_bridge](const std::string& method, const Json& args) {
                Intercept intercept;
                {
                    std::lock_guard lock(intercept_state->mutex);
                    intercept = intercept_state->intercept;
                }
                if (intercept) {
                    if (auto answer = intercept(method, args)) {
                        return *answer;
                    }
                }
                auto target = weak_bridge.lock();
                if (!target) {
                    throw std::runtime_error("bridge gone");
                }
                return call_page_method(*target, method, args);
            });
        attach_window(*bridge, window);
        window->set_close_handler([this](shell::PageState page) { return handle_close(page); });
        window->set_ended_handler([this] { ended = true; });
        // Installed maps' previews beside the page, as start-up wires them.
        auto map_previews = [weak_bridge](const std::string& map_name) -> std::optional<std::filesystem::path> {
            const auto target = weak_bridge.lock();
            return target ? installed_map_preview(*target, map_name) : std::nullopt;
        };
        window->open({shell::page_address(), page_folder, map_previews}, shell::Rendering::standard);
    }

    ~LiveWindow() {
        window->set_close_handler(nullptr);
        window->set_ended_handler(nullptr);
    }

    void set_intercept(Intercept intercept) {
        std::lock_guard lock(_intercept_state->mutex);
        _intercept_state->intercept = std::move(intercept);
    }

    // The launcher's own closing handler, as start-up attaches it.
    bool handle_close(shell::PageState page = shell::PageState::answering) {
        return handle_close_attempt(*config, *bridge, window.get(), page == shell::PageState::answering);
    }

    // Runs `body` as an async function in the page and returns what it returns, as JSON.
    // A thrown error comes back as {"thrown": message}.
    Json js(const std::string& body, std::chrono::milliseconds timeout = 15s) {
        const std::string wrapped = "try { const value = await (async () => { " + body +
                                    " })(); return JSON.stringify({value: value === undefined ? null : value}); }"
                                    " catch (e) { return JSON.stringify({thrown: String(e && e.message), "
                                    "error_object: e instanceof Error}); }";
        struct Outcome {
            bool done = false;
            std::string text;
        };
        auto outcome = std::make_shared<Outcome>();
        webkit_web_view_call_async_javascript_function(
            window->page()->web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<std::shared_ptr<Outcome>*>(data);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    (*out)->text = text ? text : "";
                    g_free(text);
                    g_object_unref(value);
                } else {
                    (*out)->text = Json({{"thrown", error ? error->message : "?"}}).dump();
                    g_clear_error(&error);
                }
                (*out)->done = true;
                delete out;
            },
            new std::shared_ptr<Outcome>(outcome));
        if (!pump_until([&] { return outcome->done; }, timeout)) {
            return Json({{"thrown", "timed out"}});
        }
        const Json parsed = Json::parse(outcome->text, nullptr, false);
        if (parsed.is_object() && parsed.contains("value")) {
            return parsed["value"];
        }
        return parsed;
    }

    // Pumps until the page expression is true.
    bool wait_for_page(const std::string& expression, std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (js("return Boolean(" + expression + ");", timeout) == true) {
                return true;
            }
            pump_until([] { return false; }, 20ms);
        }
        return false;
    }

    // Screen position and size of the window, as the X server has them.
    GdkRectangle frame() const {
        GdkRectangle rect{};
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
        gdk_window_get_frame_extents(surface, &rect);
        return rect;
    }

    TempDir _settings_dir;
    std::shared_ptr<Config> config;
    std::shared_ptr<Bridge> bridge;
    std::shared_ptr<shell::MainWindow> window;
    bool ended = false;

private:
    struct InterceptState {
        std::mutex mutex;
        Intercept intercept;
    };
    std::shared_ptr<InterceptState> _intercept_state = std::make_shared<InterceptState>();
};

// The dialog a GtkFileChooserNative shows when no portal is there.
inline GtkFileChooserDialog* open_chooser_dialog() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkFileChooserDialog* found = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_FILE_CHOOSER_DIALOG(item->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

// Picks `file` in the open chooser as a user would and presses its accept button; the
// chooser selects the file once it has read its folder.
inline bool choose_in_dialog(GtkFileChooserDialog* dialog, const std::filesystem::path& file) {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str());
    const bool selected = pump_until([&] {
        char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        const bool ready = chosen && file == chosen;
        g_free(chosen);
        return ready;
    });
    if (selected) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    return selected;
}

// Writes the test page into `folder`.
inline void write_test_page(const std::filesystem::path& folder) {
    write_file(folder / "index.html", TEST_PAGE);
    write_file(folder / "style.css", TEST_STYLE);
}

}  // namespace tolvane::testing
