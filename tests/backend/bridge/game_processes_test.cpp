/*
 * Checks how program names are recognised as the game and how the outcome of ending its processes
 * is put into words for the page. The functions tested take plain strings and lists, so no process
 * is started or ended here.
 */
#include "backend/bridge/game_processes.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(GameImageName, IgnoresLetterCaseAndBlanks) {
    // Blanks are dropped, the wide U+3000 included, and the rest must begin with the game's name:
    // "RustedWarfare -64.exe" passes, "MyRustedWarfare.exe" does not. A byte that is not valid
    // UTF-8 does no harm after the name.
    const std::pair<const char*, bool> cases[] = {
        {"RustedWarfare.exe", true},     {"Rusted Warfare.exe", true},
        {"RustedWarfare -64.exe", true}, {"rustedwarfare", true},
        {" R u s t e d\tWarfare", true}, {"Rusted\u3000Warfare.exe", true},
        {"explorer.exe", false},         {"MyRustedWarfare.exe", false},
        {"Rusted.exe", false},           {"", false},
        {"RustedWarfare\xff.exe", true},
    };
    for (const auto& [name, is_game] : cases) {
        EXPECT_EQ(is_game_image_name(name), is_game) << name;
    }
    // Two processes of one name stay two entries; distinct_names then keeps the first of each, in
    // order of appearance and not sorted.
    EXPECT_EQ(game_image_names({"explorer.exe", "RustedWarfare.exe", "svchost.exe", "RustedWarfare.exe"}),
              (std::vector<std::string>{"RustedWarfare.exe", "RustedWarfare.exe"}));
    EXPECT_EQ(distinct_names({"B.exe", "A.exe", "B.exe", "A.exe", "C.exe"}),
              (std::vector<std::string>{"B.exe", "A.exe", "C.exe"}));
}

TEST(KillGameResult, ReportsEachOutcome) {
    struct Case {
        std::vector<std::string> ended;
        std::vector<std::string> failed;
        const char* result;
    };
    // "ok" is false only when some process failed and none ended; with at least one ended, the
    // failures become a warning. The comparison is on the dumped text, so the order of the keys
    // counts too.
    const Case cases[] = {
        {{}, {}, R"({"ok":true,"killed":false})"},
        {{"RustedWarfare.exe", "Rusted Warfare.exe"}, {}, R"({"ok":true,"killed":true})"},
        {{"RustedWarfare.exe"},
         {"RustedWarfare -64.exe"},
         R"({"ok":true,"killed":true,"warning":"部分游戏进程无法结束：RustedWarfare -64.exe"})"},
        {{"A.exe"},
         {"RustedWarfare -64.exe", "Rusted Warfare.exe"},
         R"({"ok":true,"killed":true,"warning":"部分游戏进程无法结束：RustedWarfare -64.exe、Rusted Warfare.exe"})"},
        {{},
         {"RustedWarfare.exe", "RustedWarfare -64.exe"},
         R"({"ok":false,"error":"游戏进程无法结束（可能需要以管理员身份运行启动器）：RustedWarfare.exe、RustedWarfare -64.exe"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kill_game_result(c.ended, c.failed).dump(), c.result);
    }
}

}  // namespace
}  // namespace tolvane
