/*
 * Checks how the text printed by tasklist and taskkill is read, using fixed strings, so no process
 * is started or ended. The first two tests parse the same kind of CSV lines, once for the names
 * alone and once for names with process ids. The last one covers the choice of the text that
 * explains a failed taskkill.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {

TEST(ParseTasklistImageNames, TakesTheFirstColumnOfEachLine) {
    // The names keep their order and their duplicates, so two processes of one program give two
    // entries. The input also has a blank line, blanks around a quoted field, a line without
    // quotes and a last line without a line end.
    const std::string output =
        "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
        "\"RustedWarfare.exe\",\"4120\",\"Console\",\"1\",\"512,004 K\"\r\n"
        "\r\n"
        "  \"Rusted Warfare.exe\" ,\"77\",\"Console\",\"1\",\"1 K\"\r\n"
        "\"RustedWarfare -64.exe\",\"78\",\"Console\",\"1\",\"1 K\"\r\n"
        "explorer.exe\r\n"
        "\"RustedWarfare.exe\",\"4121\",\"Console\",\"1\",\"9 K\"";
    EXPECT_EQ(parse_tasklist_image_names(output),
              (std::vector<std::string>{"System Idle Process", "RustedWarfare.exe", "Rusted Warfare.exe",
                                        "RustedWarfare -64.exe", "explorer.exe", "RustedWarfare.exe"}));
    EXPECT_TRUE(parse_tasklist_image_names("").empty());
    // Lines of blanks and an empty quoted name yield no entry, even when a process id follows.
    EXPECT_TRUE(parse_tasklist_image_names("\r\n  \r\n\"\",\"1\"\n").empty());
}

TEST(ParseTasklistProcesses, TakesTheProcessIdOfTheSecondColumnWhereItIsANumber) {
    // A process without a usable id keeps its entry with id 0. That covers "N/A", a missing
    // column, and "12x", which must not be read as 12.
    const std::string output =
        "\"RustedWarfare.exe\",\"4120\",\"Console\",\"1\",\"512,004 K\"\r\n"
        "  \"Rusted Warfare.exe\" , \"77\" ,\"Console\"\r\n"
        "\"RustedWarfare -64.exe\",\"N/A\",\"Console\"\r\n"
        "\"RustedWarfare.exe\",\"12x\"\r\n"
        "explorer.exe\r\n";
    // Pairs can be compared as a whole list, so a missing, extra or misplaced entry fails too.
    std::vector<std::pair<ProcessId, std::string>> parsed;
    for (const auto& process : parse_tasklist_processes(output)) {
        parsed.emplace_back(process.id, process.image_name);
    }
    EXPECT_EQ(parsed, (std::vector<std::pair<ProcessId, std::string>>{{4120, "RustedWarfare.exe"},
                                                                      {77, "Rusted Warfare.exe"},
                                                                      {0, "RustedWarfare -64.exe"},
                                                                      {0, "RustedWarfare.exe"},
                                                                      {0, "explorer.exe"}}));
}

struct DetailCase {
    const char* standard_output;
    const char* error_output;
    int exit_status;
    const char* detail;
};

TEST(TaskkillFailureDetail, PrefersErrorOutputAndTakesItsLastLine) {
    // Standard output counts only if error output is empty, and the exit status only if no text is
    // left. Blanks are trimmed at the end but not at the start: "  first\n  last line  \n" gives "
    // last line".
    const DetailCase cases[] = {
        {"", "", 128, "exit=128"},
        // Error output of blanks wins over standard output, then trims to nothing.
        {"SUCCESS: something", " \r\n \n", 1, "exit=1"},
        {"", "ERROR: first\r\nERROR: The process \"RustedWarfare.exe\" not found.\r\n", 128,
         "ERROR: The process \"RustedWarfare.exe\" not found."},
        {"INFO: only standard output\r\n", "", 255, "INFO: only standard output"},
        {"", "错误: 无法终止 PID 为 4120 的进程。\r\n原因: 拒绝访问。\r\n", 1, "原因: 拒绝访问。"},
        {"", "  first\n  last line  \n", 1, "  last line"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(taskkill_failure_detail(c.standard_output, c.error_output, c.exit_status), c.detail)
            << "stdout: " << c.standard_output << " stderr: " << c.error_output;
    }
}

}  // namespace
}  // namespace tolvane::platform
