/*
 * Checks the two directions of Windows command-line handling against tables of literal cases. The
 * first test splits a text into arguments. The second quotes one argument, compares the text, and
 * then feeds it back through the split between two plain words, so quoting and splitting must
 * change together.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> arguments;
};

TEST(SplitWindowsArguments, FollowsTheCRuntimeRules) {
    // Backslashes count in pairs only before a quote. Three and a quote give one backslash and a
    // literal quote; four give two, and the quote opens a group. Inside a group, a doubled quote
    // is a literal quote and the group goes on.
    const SplitCase cases[] = {
        {"", {}},
        {" \t ", {}},
        {"-a  -b\t-c", {"-a", "-b", "-c"}},
        {R"("abc" d e)", {"abc", "d", "e"}},
        {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
        {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        {R"(a"b"" c d)", {R"(ab" c d)"}},
        {R"("")", {""}},
        {R"(x "" y)", {"x", "", "y"}},
        {R"(""")", {R"(")"}},
        {R"("in""side")", {R"(in"side)"}},
        {R"(tail\)", {R"(tail\)"}},
        {R"("open group  kept)", {"open group  kept"}},
        {"\"地图 名\" 模组", {"地图 名", "模组"}},
        {"line\nbreak", {"line\nbreak"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_windows_arguments(c.text), c.arguments) << "text: " << c.text;
    }
}

TEST(QuoteWindowsArgument, SurvivesTheSplitAsOneArgument) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"Rusted Warfare.exe", R"("Rusted Warfare.exe")"},
        {R"(C:\Games\)", R"(C:\Games\)"},
        {R"(C:\My Games\)", R"("C:\My Games\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"地图 名", "\"地图 名\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
        const std::string line = "x " + quote_windows_argument(argument) + " y";
        EXPECT_EQ(split_windows_arguments(line), (std::vector<std::string>{"x", argument, "y"})) << line;
    }
}

}  // namespace
}  // namespace tolvane::platform
