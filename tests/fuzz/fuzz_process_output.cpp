// What tasklist and taskkill print, read as the process commands read it. The
// input is split at its first NUL byte into standard output and error output.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/platform.h"

namespace {

using tolvane::fuzzing::check;

// The line boundaries the readers know, as UTF-8.
constexpr std::string_view LINE_BREAKS[] = {"\n",   "\r",   "\v",     "\f",     "\x1c",
                                            "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"};

bool holds_line_break(std::string_view text) {
    for (const auto line_break : LINE_BREAKS) {
        if (text.find(line_break) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = tolvane::fuzzing::as_text(data, size);
    const size_t cut = input.find('\0');
    const std::string_view standard_output = input.substr(0, cut);
    const std::string_view error_output = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    for (const auto& name : tolvane::platform::parse_tasklist_image_names(standard_output)) {
        check(!name.empty(), "an empty image name");
        check(name.find(',') == std::string::npos, "an image name holds the column separator: " + name);
        check(!holds_line_break(name), "an image name spans lines: " + name);
        check(name.front() != '"' && name.back() != '"', "an image name keeps its quotes: " + name);
    }

    const int exit_status = size > 0 ? static_cast<int8_t>(data[0]) : 0;
    const std::string detail = tolvane::platform::taskkill_failure_detail(standard_output, error_output, exit_status);
    check(!detail.empty(), "an empty failure detail");
    check(!holds_line_break(detail), "a failure detail spans lines: " + detail);
    return 0;
}
