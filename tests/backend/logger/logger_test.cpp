/*
 * Checks the log's file name, its record layout and its behaviour across restarts and on a folder
 * that cannot be used. Except for the file name, the log is written by a helper program in a
 * process of its own, and the tests examine the file, the standard error output and the exit
 * status it leaves.
 */
#include "backend/logger/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Runs the log writer in its own process; returns what it wrote to standard error.
std::string run_log_writer(const std::filesystem::path& folder) {
    const auto run = testing::run_helper("log_writer", {platform::path_to_utf8(folder)});
    EXPECT_EQ(run.exit_status, 0);
    return run.error_output;
}

// getline() takes the line feed away and yields no extra entry after the last one, so the size is
// the number of records.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
#ifdef _WIN32
        // Text lines end with CR LF there.
        EXPECT_TRUE(line.ends_with('\r')) << line;
        // The carriage return has to go because "." in the record pattern does not match it.
        if (line.ends_with('\r')) {
            line.pop_back();
        }
#endif
        lines.push_back(line);
    }
    return lines;
}

TEST(LoggerTest, FileNameIsTheLocalDate) {
    // tm_year counts from 1900 and tm_mon from 0, so month 11 is December and the name ends in
    // 1204. Noon keeps the date the same if mktime() shifts the hour for daylight saving time.
    std::tm day{};
    day.tm_year = 2026 - 1900;
    day.tm_mon = 11;
    day.tm_mday = 4;
    day.tm_hour = 12;
    EXPECT_EQ(logger::log_file_name(std::mktime(&day)), "tolvane-20261204.log");
}

TEST(LoggerTest, TwoStartsOnOneDayAppendWholeLinesInTheRecordLayout) {
    testing::TempDir dir;
    const std::string console = run_log_writer(dir / "logs");
    run_log_writer(dir / "logs");

    const auto file = dir / "logs" / logger::log_file_name(std::time(nullptr));
    const auto lines = split_lines(testing::read_file(file));
    // Each start writes 1 announcement, 4 * 200 * 2 = 1600 worker records and 2 closing ones, 1603
    // in all, so the two starts give 3206. A second start that emptied the file would leave half
    // of that.
    ASSERT_EQ(lines.size(), 2u * (1 + 4 * 200 * 2 + 2));

    const std::regex layout(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] [a-z.0-9]+: .*)");
    size_t announcements = 0;
    for (const auto& line : lines) {
        // The pattern has to match the whole line, so a record torn by another thread's output
        // fails here.
        ASSERT_TRUE(std::regex_match(line, layout)) << line;
        if (line.find("[INFO] tolvane: 日志系统已初始化，日志文件：" + platform::path_to_utf8(file)) !=
            std::string::npos) {
            ++announcements;
        }
    }
    EXPECT_EQ(announcements, 2u) << "one announcement per start, none for the repeated set-up";
    // The closing record is still the last line after all the worker output.
    EXPECT_NE(lines.back().find("[CRITICAL] backend.bridge: 严重"), std::string::npos);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.find("[WARNING] backend.worker3: 警告 199") != std::string::npos;
                           }),
              lines.end());

    EXPECT_EQ(split_lines(console).size(), 1 + 4 * 200 * 2 + 2u) << "the console gets every record too";
}

TEST(LoggerTest, UnwritableLogFolderFailsTheSetUp) {
    testing::TempDir dir;
    testing::write_file(dir / "logs", "a file, not a folder");
    // Calls the helper directly, because run_log_writer() expects an exit status of 0.
    EXPECT_NE(testing::run_helper("log_writer", {platform::path_to_utf8(dir / "logs")}).exit_status, 0);
}

}  // namespace
}  // namespace tolvane
