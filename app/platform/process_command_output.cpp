// Reading the output of the Windows process commands (tasklist, taskkill). Pure
// text rules, kept portable so they are tested on every build.
#include <array>
#include <charconv>

#include "platform/platform.h"

namespace tolvane::platform {
namespace {

// White space as UTF-8: the ASCII controls and blank, then the wider code points.
// clang-format off
constexpr std::array<std::string_view, 29> WHITESPACE = {
    "\t", "\n", "\v", "\f", "\r", "\x1c", "\x1d", "\x1e", "\x1f", " ",
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
    "\u202f", "\u205f", "\u3000"};

// Line boundaries; "\r\n" comes first so it counts as one.
constexpr std::array<std::string_view, 11> LINE_BREAKS = {
    "\r\n", "\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"};
// clang-format on

size_t whitespace_prefix(std::string_view text) {
    for (auto space : WHITESPACE) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

size_t whitespace_suffix(std::string_view text) {
    for (auto space : WHITESPACE) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::string_view trim(std::string_view text) {
    while (size_t n = whitespace_prefix(text)) {
        text.remove_prefix(n);
    }
    while (size_t n = whitespace_suffix(text)) {
        text.remove_suffix(n);
    }
    return text;
}

std::string_view strip_quotes(std::string_view text) {
    while (text.starts_with('"')) {
        text.remove_prefix(1);
    }
    while (text.ends_with('"')) {
        text.remove_suffix(1);
    }
    return text;
}

// Lines of `text` without their breaks; a break at the very end opens no new line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t break_size = 0;
        for (auto line_break : LINE_BREAKS) {
            if (text.substr(i).starts_with(line_break)) {
                break_size = line_break.size();
                break;
            }
        }
        if (break_size == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += break_size;
        start = i;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

}  // namespace

std::vector<RunningProcess> parse_tasklist_processes(std::string_view output) {
    std::vector<RunningProcess> processes;
    for (auto line : split_lines(output)) {
        const size_t comma = line.find(',');
        const auto name = strip_quotes(trim(line.substr(0, comma)));
        if (name.empty()) {
            continue;
        }
        RunningProcess process{0, std::string(name)};
        if (comma != std::string_view::npos) {
            const auto rest = line.substr(comma + 1);
            const auto field = strip_quotes(trim(rest.substr(0, rest.find(','))));
            ProcessId id = 0;
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), id);
            if (error == std::errc() && end == field.data() + field.size()) {
                process.id = id;
            }
        }
        processes.push_back(std::move(process));
    }
    return processes;
}

std::vector<std::string> parse_tasklist_image_names(std::string_view output) {
    std::vector<std::string> names;
    for (auto& process : parse_tasklist_processes(output)) {
        names.push_back(std::move(process.image_name));
    }
    return names;
}

std::string taskkill_failure_detail(std::string_view standard_output, std::string_view error_output, int exit_status) {
    // Non-empty error output wins even when it is only white space.
    const auto lines = split_lines(trim(error_output.empty() ? standard_output : error_output));
    if (lines.empty()) {
        return "exit=" + std::to_string(exit_status);
    }
    return std::string(lines.back());
}

}  // namespace tolvane::platform
