// A file dragged from another window and dropped onto the page, over X's own drag
// and drop: the page hears of the drop, asks the bridge to install it, and the
// bridge gets the file's path from the shell, never from the page.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "live_window.h"
#include "platform/platform.h"
#include "support/zip_builder.h"

namespace tolvane::testing {
namespace {

// A page that installs what is dropped on it, as the launcher's page does.
constexpr const char* DROP_PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head>
<body style="margin:0;height:100vh;background:#1d2330">
<script>
  window.__drops = [];
  window.__dragged = [];
  window.addEventListener('dragover', (event) => {
    window.__dragged = Array.from(event.dataTransfer.types);
    event.preventDefault();
  });
  window.addEventListener('drop', async (event) => {
    event.preventDefault();
    const types = Array.from(event.dataTransfer.types);
    try {
      window.__drops.push({ types, result: await window.kel.api.install_dropped_files('mod') });
    } catch (error) {
      window.__drops.push({ types, thrown: String(error.message) });
    }
  });
</script>
</body></html>)HTML";

// A small window that offers one file as text/uri-list when dragged from.
class DragSource {
public:
    DragSource(const std::filesystem::path& file, int x, int y) : _uri(make_uri(file)) {
        _window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_decorated(_window, FALSE);
        gtk_window_set_default_size(_window, SIZE, SIZE);
        gtk_window_move(_window, x, y);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(_window), box);
        const GtkTargetEntry uri_list = {const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), this);
        gtk_widget_show_all(GTK_WIDGET(_window));
    }
    ~DragSource() { gtk_widget_destroy(GTK_WIDGET(_window)); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    static constexpr int SIZE = 120;

private:
    static std::string make_uri(const std::filesystem::path& file) {
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        std::string text = uri ? uri : "";
        g_free(uri);
        return text;
    }

    static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
        const std::string& uri = static_cast<DragSource*>(self)->_uri;
        gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    }

    std::string _uri;
    GtkWindow* _window = nullptr;
};

// Runs an xdotool command line while the test thread keeps both windows responsive.
bool run_pointer(const std::string& xdotool_args) {
    std::atomic<bool> finished{false};
    int status = -1;
    std::thread runner([&] {
        status = std::system(("xdotool " + xdotool_args).c_str());
        finished = true;
    });
    pump_until([&] { return finished.load(); }, 30s);
    runner.join();
    return status == 0;
}

std::string to(int x, int y) {
    return " mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.15";
}

TEST(FileDropTest, AFileDroppedFromAnotherWindowIsInstalledFromItsOwnPath) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    TempDir page_dir, desktop, game;
    write_file(page_dir / "index.html", DROP_PAGE);
    const auto mod = desktop / std::filesystem::path(u8"拖入 Tank.rwmod");
    const std::string bytes = zip_bytes({{"mod-info.txt", "[mod]\ntitle: tank\n"}});
    write_file(mod, bytes);

    LiveWindow live(page_dir.path());
    live.bridge->update_config({{"game_install_path", platform::path_to_utf8(game.path())}});
    ASSERT_TRUE(live.wait_for_page("window.kel && window.kel.api"));
    ASSERT_TRUE(pump_until([&] { return live.frame().width == 900; }));
    const GdkRectangle target = live.frame();
    // Beside the launcher's window, where the screen has room.
    const int source_x = target.x + target.width + 20 + DragSource::SIZE <= 1280 ? target.x + target.width + 20 : 0;
    const int source_y = target.x + target.width + 20 + DragSource::SIZE <= 1280 ? target.y : target.y + target.height;
    DragSource source(mod, source_x, source_y);
    pump_until([] { return false; }, 300ms);  // mapped and placed

    const int from_x = source_x + DragSource::SIZE / 2, from_y = source_y + DragSource::SIZE / 2;
    const int drop_x = target.x + target.width / 2, drop_y = target.y + target.height / 2;
    ASSERT_TRUE(run_pointer(to(from_x, from_y) + " mousedown 1" + to(from_x + 10, from_y + 10) +
                            to(from_x + 30, from_y + 30) + to((from_x + drop_x) / 2, (from_y + drop_y) / 2) +
                            to(drop_x, drop_y) + to(drop_x + 5, drop_y + 5) + " mouseup 1"));

    ASSERT_TRUE(live.wait_for_page("window.__drops.length === 1")) << "the page saw no drop";
    const Json drop = live.js("return window.__drops[0];");
    // WebKit gives the page the drag as a list of addresses, no File objects: the
    // page's drop target reacts to that list as well.
    EXPECT_EQ(live.js("return window.__dragged.includes('text/uri-list');"), true) << drop;
    ASSERT_EQ(drop["result"]["ok"], true) << drop;
    ASSERT_EQ(drop["result"]["files"].size(), 1u) << drop;
    EXPECT_EQ(drop["result"]["files"][0]["folder"], "拖入 Tank") << drop;
    EXPECT_EQ(read_file(game / "mods" / "units" / std::filesystem::path(u8"拖入 Tank.rwmod")), bytes);
    EXPECT_EQ(read_file(mod), bytes);
    // The drop is used up.
    EXPECT_EQ(live.js("return window.kel.api.install_dropped_files('mod');")["error"], "没有拖入的文件");
}

}  // namespace
}  // namespace tolvane::testing
