// The launcher program itself: no display, and GLib's messages in our log.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <glib.h>

#include <cstdlib>

#include "shell/gtk_log_route.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

TEST(LauncherStart, WithoutADisplayLogsTwoErrorsAndFails) {
    // A copy outside the build tree runs as the packaged program and keeps its
    // settings and logs in the temporary folder.
    TempDir install;
    const auto program = install / "tolvane-launcher";
    std::filesystem::copy_file(std::filesystem::path(TOLVANE_TEST_BIN_DIR) / ".." / "tolvane-launcher", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    const auto output = install / "stderr.txt";
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY '" + program.string() + "' 2>'" + output.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string log = read_file(output);
    EXPECT_NE(log.find("[INFO] tolvane: Tolvane Launcher 启动，frozen=True"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] tolvane: 所有后端均启动失败："), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] tolvane: 提示："), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_directory(install / "logs"));
}

TEST(GlibLogRoute, MessagesKeepTheirDomainAsChannel) {
    shell::route_glib_logging();
    shell::route_glib_logging();  // a second call changes nothing
    LogCapture log;
    g_log("Gtk", G_LOG_LEVEL_WARNING, "a %s warning", "gtk");
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
    g_log("WebKit", G_LOG_LEVEL_CRITICAL, "a critical");
    g_log(nullptr, G_LOG_LEVEL_INFO, "no domain");
    EXPECT_EQ(log.matching("] Gtk: a gtk warning").size(), 1u);
    EXPECT_TRUE(log.contains("[WARNING] Gtk: a gtk warning"));
    EXPECT_TRUE(log.contains("[INFO] GLib-GIO: a message"));
    EXPECT_TRUE(log.contains("[ERROR] WebKit: a critical"));
}

}  // namespace
}  // namespace tolvane::testing
