// How a Windows program's C runtime splits its command line into arguments, and
// how to write an argument so that it survives the split.
#include "platform/platform.h"

namespace tolvane::platform {
namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> split_windows_arguments(std::string_view text) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t size = text.size();
    while (true) {
        while (i < size && is_separator(text[i])) {
            ++i;
        }
        if (i == size) {
            return arguments;
        }
        std::string argument;
        bool in_quotes = false;
        while (i < size) {
            size_t backslashes = 0;
            while (i < size && text[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < size && text[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (in_quotes && i + 1 < size && text[i + 1] == '"') {
                    argument += '"';  // "" inside a group: one literal quote, group goes on
                    ++i;
                } else {
                    in_quotes = !in_quotes;
                }
                ++i;
                continue;
            }
            argument.append(backslashes, '\\');
            if (i == size || (!in_quotes && is_separator(text[i]))) {
                break;
            }
            argument += text[i];
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
}

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only before a quote: the written one, or the closing one.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

}  // namespace tolvane::platform
