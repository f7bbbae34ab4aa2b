// The launcher program itself: no display, one launcher per program folder, and
// GLib's messages in our log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk_log_route.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_processes.h"
#include "support/wait_until.h"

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

// What a command wrote to its standard output.
std::string command_output(const std::string& command) {
    std::string output;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[4096];
    for (size_t got = 0; pipe && (got = std::fread(buffer, 1, sizeof(buffer), pipe.get())) > 0;) {
        output.append(buffer, got);
    }
    return output;
}

// A copy of the launcher in a program folder of its own, run as the packaged
// program; its standard error goes to a file in that folder.
class LauncherCopy {
public:
    LauncherCopy() { copy_program(std::filesystem::path(TOLVANE_TEST_BIN_DIR) / ".." / "tolvane-launcher", program()); }

    std::filesystem::path program() const { return _folder / "tolvane-launcher"; }
    const std::filesystem::path& folder() const { return _folder.path(); }

    // Starts the launcher and waits for its main window to be on the screen; its X id.
    std::string start_and_wait_for_window() {
        const std::string command = "exec '" + program().string() + "' 2>>'" + (_folder / "stderr.txt").string() + "'";
        _running = std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"sh", "-c", command});
        std::string window;
        wait_until(
            [&] {
                std::istringstream found(command_output("xdotool search --all --onlyvisible --pid " +
                                                        std::to_string(_running->pid()) +
                                                        " --name '^Tolvane Launcher$' 2>/dev/null"));
                return static_cast<bool>(found >> window);
            },
            std::chrono::seconds(60));
        return window;
    }

    pid_t pid() const { return _running ? _running->pid() : -1; }
    void kill() { _running->kill_and_reap(); }

private:
    TempDir _folder;
    std::unique_ptr<ChildProcess> _running;
};

bool viewable(const std::string& window) {
    return command_output("xwininfo -id " + window).find("Map State: IsViewable") != std::string::npos;
}

// The root's children from the top of the stack down (xwininfo's order), as X ids
// in hex.
std::vector<std::string> stacking_order() {
    std::vector<std::string> order;
    std::istringstream lines(command_output("xwininfo -root -children"));
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find("0x");
        if (start != std::string::npos && line.find("children") == std::string::npos) {
            order.push_back(line.substr(start, line.find(' ', start) - start));
        }
    }
    return order;
}

// xdotool names windows in decimal; xwininfo in hex.
std::string hex_id(const std::string& decimal) {
    std::ostringstream hex;
    hex << "0x" << std::hex << std::stoul(decimal);
    return hex.str();
}

bool above(const std::string& upper, const std::string& lower) {
    const auto order = stacking_order();
    const auto upper_at = std::find(order.begin(), order.end(), hex_id(upper));
    const auto lower_at = std::find(order.begin(), order.end(), hex_id(lower));
    return upper_at != order.end() && lower_at != order.end() && upper_at < lower_at;
}

std::string file_text(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? read_file(path) : std::string();
}

// Every log file of a program folder, one after the other.
std::string logs_text(const std::filesystem::path& folder) {
    std::string text;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "logs", ignored)) {
        text += read_file(entry.path());
    }
    return text;
}

// Two copies in two folders run side by side; a second start of the first folder
// brings its window back (mapped again after it was hidden as a window manager
// hides a minimized window, and above the other copy's) and ends at once, without
// touching the folder.
TEST(OneLauncherPerFolder, ASecondStartBringsTheFirstWindowForwardAndEnds) {
    LauncherCopy first;
    LauncherCopy other;
    const std::string first_window = first.start_and_wait_for_window();
    ASSERT_FALSE(first_window.empty()) << file_text(first.folder() / "stderr.txt");
    const std::string other_window = other.start_and_wait_for_window();
    ASSERT_FALSE(other_window.empty()) << file_text(other.folder() / "stderr.txt");
    EXPECT_TRUE(process_running(first.pid()));

    ASSERT_EQ(std::system(("xdotool windowunmap --sync " + first_window).c_str()), 0);
    ASSERT_FALSE(viewable(first_window));
    ASSERT_TRUE(above(other_window, first_window));
    const std::string log_before = logs_text(first.folder());
    const std::string settings_before = file_text(first.folder() / "config.json");

    const auto second_errors = first.folder() / "second-stderr.txt";
    const auto started = std::chrono::steady_clock::now();
    const int status = std::system(("'" + first.program().string() + "' 2>'" + second_errors.string() + "'").c_str());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(second_errors);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(read_file(second_errors), "");

    EXPECT_TRUE(wait_until([&] { return viewable(first_window) && above(first_window, other_window); },
                           std::chrono::seconds(10)));
    EXPECT_TRUE(process_running(first.pid()));
    const std::string log_after = logs_text(first.folder());
    EXPECT_EQ(log_after.substr(0, log_before.size()), log_before);
    EXPECT_EQ(log_after.find("启动，frozen", log_before.size()), std::string::npos);  // no second start-up
    EXPECT_EQ(file_text(first.folder() / "config.json"), settings_before);
    EXPECT_TRUE(process_running(other.pid()));
}

TEST(OneLauncherPerFolder, AKilledLauncherNeverBlocksTheNextStart) {
    LauncherCopy copy;
    ASSERT_FALSE(copy.start_and_wait_for_window().empty()) << file_text(copy.folder() / "stderr.txt");
    copy.kill();  // SIGKILL: nothing of the launcher's own runs
    const std::string window = copy.start_and_wait_for_window();
    EXPECT_FALSE(window.empty()) << file_text(copy.folder() / "stderr.txt");
    EXPECT_TRUE(process_running(copy.pid()));
}

// The first launcher is stopped (as hung as a process gets): a new start cannot
// hand over, says so, fails, and leaves the folder as it was. Without a display the
// message goes to standard error.
TEST(OneLauncherPerFolder, ALauncherThatDoesNotAnswerIsReportedAndLeftAlone) {
    LauncherCopy copy;
    ASSERT_FALSE(copy.start_and_wait_for_window().empty()) << file_text(copy.folder() / "stderr.txt");
    const std::string log_before = logs_text(copy.folder());
    ASSERT_EQ(::kill(copy.pid(), SIGSTOP), 0);
    const auto errors = copy.folder() / "second-stderr.txt";
    const int status = std::system(
        ("env -u DISPLAY -u WAYLAND_DISPLAY '" + copy.program().string() + "' 2>'" + errors.string() + "'").c_str());
    ::kill(copy.pid(), SIGCONT);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_file(errors).find("已在运行，但没有响应"), std::string::npos) << read_file(errors);
    EXPECT_FALSE(std::filesystem::exists(copy.folder() / "config.json"));
    EXPECT_EQ(logs_text(copy.folder()).substr(0, log_before.size()), log_before);
    EXPECT_EQ(logs_text(copy.folder()).find("启动，frozen", log_before.size()), std::string::npos);
    EXPECT_TRUE(process_running(copy.pid()));
}

}  // namespace
}  // namespace tolvane::testing
