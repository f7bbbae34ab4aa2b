// The user's launch-argument text split the way a Windows program's C runtime
// splits it. Whatever the text, the arguments quoted back by the usual Windows
// quoting and split again come out the same.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/platform.h"

namespace {

using tolvane::fuzzing::check;

// One argument written for a Windows command line: quoted when it is empty or holds
// a blank, tab or quote; a run of backslashes before a quote (or the closing quote)
// doubled, and each quote escaped.
std::string quote_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> arguments =
        tolvane::platform::split_windows_arguments(tolvane::fuzzing::as_text(data, size));

    std::string requoted;
    for (const auto& argument : arguments) {
        if (!requoted.empty()) {
            requoted += ' ';
        }
        requoted += quote_argument(argument);
    }
    check(tolvane::platform::split_windows_arguments(requoted) == arguments,
          "arguments quoted back split differently: " + requoted);
    return 0;
}
