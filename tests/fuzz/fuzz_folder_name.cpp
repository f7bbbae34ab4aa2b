// The folder-name rule on any title a site or the page can send: the name is
// usable on every system or the title is refused with a clear error.
#include <cstdint>
#include <string>

#include "backend/bridge/bridge.h"
#include "backend/common/text.h"
#include "fuzz_check.h"

namespace {

using tolvane::fuzzing::check;

constexpr char32_t RESERVED[] = U"\\/:*?\"<>|";
constexpr size_t DEFAULT_MAX = 60;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks a short length now and then, so cuts are exercised.
    size_t max_len = DEFAULT_MAX;
    if (size > 0 && data[0] < 16) {
        max_len = data[0] + 1;
        ++data;
        --size;
    }
    const std::string title(tolvane::fuzzing::as_text(data, size));
    std::string folder;
    try {
        folder = tolvane::_sanitize_folder_name(title, max_len);
    } catch (const std::invalid_argument& error) {
        tolvane::utf8_to_utf32(error.what());  // the refusal itself is readable text
        return 0;
    }
    const std::u32string name = tolvane::utf8_to_utf32(folder);  // throws (and stops the run) if not UTF-8
    check(!name.empty() && name.size() <= max_len, "folder name of a wrong length: " + folder);
    check(!tolvane::is_whitespace(name.front()), "folder name begins with white space: " + folder);
    bool previous_space = false;
    for (const char32_t c : name) {
        check(c != U'\0', "folder name holds NUL");
        check(std::u32string_view(RESERVED).find(c) == std::u32string_view::npos,
              "folder name holds a reserved character: " + folder);
        check(!tolvane::is_whitespace(c) || c == U' ', "folder name holds white space other than a space: " + folder);
        check(!(previous_space && c == U' '), "folder name holds two spaces in a row: " + folder);
        previous_space = c == U' ';
    }
    // Only a cut can leave a space at the end; otherwise the rule is settled.
    if (name.back() == U' ') {
        check(name.size() == max_len, "folder name ends with a space without a cut: " + folder);
    } else {
        check(tolvane::_sanitize_folder_name(folder, max_len) == folder, "the rule changes its own result: " + folder);
    }
    return 0;
}
