// An engine that dies before its first page, and the file and folder dialogs driven
// from a worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "live_window.h"

namespace tolvane::testing {
namespace {

class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // gtk_init_check returns false without a display, where gtk_init would end the whole test
        // program. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        write_test_page(_page_dir.path());
    }
    TempDir _page_dir;
};

TEST_F(ShellWindowTest, AWebProcessLostBeforeTheFirstPageIsAStartFailureAndTheWindowCanOpenAgain) {
    // LiveWindow opens with the standard rendering; end its web process at once.
    LiveWindow live(_page_dir.path());
    // No page has been waited for yet, so this loss counts as a failed start: the window ends
    // itself, records the failure and gives up its GTK window.
    webkit_web_view_terminate_web_process(live.window->page()->web_view());
    ASSERT_TRUE(pump_until([&] { return live.ended; }));
    ASSERT_TRUE(live.window->start_failure().has_value());
    EXPECT_EQ(live.window->gtk_window(), nullptr);

    // The flag is still true from the first run and would hide whether the reopened window ends.
    // The same window object is then opened again, which must also clear the recorded start
    // failure.
    live.ended = false;
    live.window->open({shell::page_address(), _page_dir.path(), {}}, shell::Rendering::software);
    EXPECT_FALSE(live.window->start_failure().has_value());
    ASSERT_TRUE(live.wait_for_page("window.__apiReady === 1"));
    EXPECT_EQ(live.js("return await window.kel.api.open_url(5);"), false);
}

TEST_F(ShellWindowTest, AWindowWhosePageIsLostForGoodStillCloses) {
    LiveWindow live(_page_dir.path());
    ASSERT_TRUE(live.wait_for_page("window.__apiReady === 1"));
    // "ask" needs a live page to put the question to the user. With the page lost, closing must go
    // through without an answer.
    live.config->set("close_behavior", "ask");
    webkit_web_view_terminate_web_process(live.window->page()->web_view());
    // The loss is noticed through the main loop, so the close request must wait until the page is
    // marked lost.
    ASSERT_TRUE(pump_until([&] { return live.window->page()->page_lost(); }));
    gtk_window_close(live.window->gtk_window());
    ASSERT_TRUE(pump_until([&] { return live.ended; }));
    // A page that was lost after it had loaded is not a start failure.
    EXPECT_FALSE(live.window->start_failure().has_value());
}

TEST_F(ShellWindowTest, AWindowWhosePageIsLostStillFollowsTheUsersCloseChoice) {
    LiveWindow live(_page_dir.path());
    ASSERT_TRUE(live.wait_for_page("window.__apiReady === 1"));
    live.config->set("close_behavior", "minimize");
    // Stays empty until the handler runs, which tells a skipped handler from one given another
    // page state. The handler still passes the decision on to handle_close, so the configured
    // choice takes effect.
    std::optional<shell::PageState> asked;
    live.window->set_close_handler([&](shell::PageState page) {
        asked = page;
        return live.handle_close(page);
    });
    webkit_web_view_terminate_web_process(live.window->page()->web_view());
    ASSERT_TRUE(pump_until([&] { return live.window->page()->page_lost(); }));

    gtk_window_close(live.window->gtk_window());
    ASSERT_TRUE(pump_until([&] { return asked.has_value(); })) << "the closing handler was skipped";
    EXPECT_EQ(*asked, shell::PageState::lost);
    EXPECT_FALSE(live.ended) << "minimize keeps the window";
    EXPECT_NE(live.window->gtk_window(), nullptr);
}

// Runs a blocking dialog call on a worker thread while the test thread pumps the GTK loop that
// shows and answers the dialog. The test may read paths and error only once done is true.
struct DialogCall {
    std::atomic<bool> done{false};
    std::vector<std::string> paths;
    std::string error;
    std::thread worker;

    // The filters are copied into the worker's function; the window is held by reference and must
    // outlive the call.
    DialogCall(shell::MainWindow& window, std::vector<FileFilter> filters)
        : DialogCall([&window, filters] { return window.open_file_dialog(filters); }) {}
    explicit DialogCall(std::function<std::vector<std::string>()> show) {
        worker = std::thread([this, show] {
            try {
                paths = show();
            } catch (const std::exception& e) {
                // An exception leaving the thread function would end the program, so its text is
                // kept for the test to check.
                error = e.what();
            }
            // Set last, after the result or error is written, so a reader that sees true also sees
            // those writes.
            done = true;
        });
    }
    // Destroying a joinable thread ends the program, and the worker writes to this object's
    // members. The join therefore blocks until the dialog call has returned.
    ~DialogCall() {
        if (worker.joinable()) {
            worker.join();
        }
    }
};

class FileDialogTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        _live = std::make_unique<LiveWindow>(_page_dir.path());
        ASSERT_TRUE(_live->wait_for_page("window.__apiReady === 1"));
    }
    std::unique_ptr<LiveWindow> _live;
    const std::vector<FileFilter> _filters = {{"图片文件", {"*.png", "*.jpg"}}, {"全部文件", {"*"}}};
};

TEST_F(FileDialogTest, AcceptedFileReachesTheWaitingWorker) {
    // The upper-case extension differs from the filter's "*.png", yet the file must still be
    // accepted.
    const auto picture = _page_dir / "背景.PNG";
    write_file(picture, "not really a picture");
    DialogCall call(*_live->window, _filters);
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = open_chooser_dialog()) != nullptr; }));

    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    ASSERT_EQ(g_slist_length(filters), 2u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "图片文件");
    // The caller owns the list but not the filters in it, so only the list is freed.
    g_slist_free(filters);

    ASSERT_TRUE(choose_in_dialog(dialog, picture));
    ASSERT_TRUE(pump_until([&] { return call.done.load(); }));
    EXPECT_EQ(call.error, "");
    EXPECT_EQ(call.paths, std::vector<std::string>{picture.string()});
}

TEST_F(FileDialogTest, TheFolderChooserPicksAFolderFromTheStartFolder) {
    const auto games = _page_dir / "游戏";
    std::filesystem::create_directories(games / "RustedWarfare");
    auto& window = *_live->window;
    DialogCall call([&window, start = games.string()] { return window.pick_folder_dialog(start); });
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = open_chooser_dialog()) != nullptr; }));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // The chooser changes folder asynchronously and may give null meanwhile. Each returned string
    // belongs to the caller and is freed on every poll; g_free accepts null.
    ASSERT_TRUE(pump_until([&] {
        char* current = gtk_file_chooser_get_current_folder(chooser);
        const bool there = current && games == current;
        g_free(current);
        return there;
    }));

    const auto chosen = games / "RustedWarfare";
    gtk_file_chooser_select_filename(chooser, chosen.c_str());
    // Selection is asynchronous too: accepting before the chooser reports the chosen folder could
    // return something else.
    ASSERT_TRUE(pump_until([&] {
        char* selected = gtk_file_chooser_get_filename(chooser);
        const bool ready = selected && chosen == selected;
        g_free(selected);
        return ready;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pump_until([&] { return call.done.load(); }));
    EXPECT_EQ(call.error, "");
    EXPECT_EQ(call.paths, std::vector<std::string>{chosen.string()});
}

TEST_F(FileDialogTest, CancelledDialogGivesNothing) {
    DialogCall call(*_live->window, _filters);
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = open_chooser_dialog()) != nullptr; }));
    // Cancelling is a normal outcome: an empty list and no error text.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return call.done.load(); }));
    EXPECT_TRUE(call.paths.empty());
    EXPECT_EQ(call.error, "");
}

TEST_F(FileDialogTest, WindowDestroyedWhileTheDialogIsOpenReleasesTheWorker) {
    DialogCall call(*_live->window, _filters);
    ASSERT_TRUE(pump_until([&] { return open_chooser_dialog() != nullptr; }));
    // The dialog gets no response here. Destroying its window must itself release the blocked call
    // with an empty result, or the worker could never be joined.
    gtk_widget_destroy(GTK_WIDGET(_live->window->gtk_window()));
    ASSERT_TRUE(pump_until([&] { return call.done.load(); }));
    EXPECT_TRUE(call.paths.empty());
    EXPECT_TRUE(_live->ended);
}

}  // namespace
}  // namespace tolvane::testing
