// What a download is, from member names as an archive from anywhere stores them
// and from its first bytes. Whatever the input: every name comes out as UTF-8 and
// as path elements that cannot leave a folder, and the verdict only ever points at
// members that exist and fit it.
//
// Input: a first line "<accepted extension> <address extension> <zip|file>", then
// the member names one per line up to an empty line, then the first bytes.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/common/text.h"
#include "backend/downloader/download_shape.h"
#include "fuzz_check.h"

namespace {

using tolvane::fuzzing::check;

// Takes the line off the front of `text`, which the caller sees shrink. The returned view points
// into the same bytes, so it is valid only as long as they are.
std::string_view next_line(std::string_view& text) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Without this case `npos + 1` would wrap to 0, leave `text`
    // whole, and a loop that reads until it is empty would not end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

// Splits at each single space and keeps empty words, so a word's position holds its meaning: "a
// b" gives "a", "" and "b", and an empty line gives one empty word.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> found;
    size_t start = 0;
    // With `<=`, a space at the end still yields a last empty word. After the last word `start` is
    // `line.size() + 1`, which ends the loop.
    while (start <= line.size()) {
        const size_t end = std::min(line.find(' ', start), line.size());
        found.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

void check_elements(const std::string& name) {
    for (const std::string& element : tolvane::member_path_elements(name)) {
        check(!element.empty() && element != "." && element != "..", "an element that climbs: " + name);
        check(element.find_first_of("/\\") == std::string::npos, "a separator inside an element: " + name);
        // The cast matters because `std::isalpha` is undefined for a negative `char`, which bytes
        // above 127 can be.
        check(!(element.size() >= 2 && element[1] == ':' && std::isalpha(static_cast<unsigned char>(element[0]))),
              "a drive inside an element: " + name);
    }
}

void check_verdict(const tolvane::DownloadFacts& facts, const tolvane::Classification& found) {
    using tolvane::Shape;
    const bool archive = facts.members.has_value();
    // Without an archive the count is 0, so no index can pass the range checks below.
    const size_t count = archive ? facts.members->size() : 0;
    switch (found.shape) {
        case Shape::MEMBER:
        case Shape::MAP_MEMBER: {
            // Must come before the lookup below: `check` aborts when it fails, so both
            // dereferences are reached only with an archive and an index in range.
            check(archive && found.member && *found.member < count, "a member that is not there");
            const std::string& name = (*facts.members)[*found.member];
            check(!tolvane::is_folder_name(name), "a folder chosen as the resource");
            check(!tolvane::member_path_elements(name).empty(), "a nameless member chosen");
            if (found.preview) {
                check(*found.preview < count && *found.preview != *found.member, "a preview that is not there");
            }
            break;
        }
        case Shape::MOD_FOLDER:
            check(archive && !found.top_folder.empty(), "a mod folder without its top folder");
            for (const std::string& name : *facts.members) {
                const auto elements = tolvane::member_path_elements(name);
                // A name that yields no path elements has no top folder to compare, so it is let
                // through.
                check(elements.empty() || elements.front() == found.top_folder, "a member outside the top folder");
            }
            break;
        case Shape::MOD_ARCHIVE:
        case Shape::NO_MEMBER:
            check(archive, "an archive verdict without an archive");
            break;
        case Shape::WEB_PAGE:
        case Shape::CORRUPT:
        case Shape::WRONG_FORMAT:
            check(!archive, "an archive refused for its content");
            break;
        // Holds with or without a member list, so only the check after the switch applies.
        case Shape::SINGLE_FILE:
            break;
    }
    if (found.shape != Shape::MEMBER && found.shape != Shape::MAP_MEMBER) {
        check(!found.member && !found.preview, "a member with a verdict that takes none");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = tolvane::fuzzing::as_text(data, size);
    const std::vector<std::string> header = words(next_line(input));
    std::vector<std::string> stored;
    // Stops at the empty line, which `next_line` has already consumed, so `input` then begins at
    // the first bytes. If no empty line comes, the names use up the input and the head is empty.
    while (!input.empty()) {
        const std::string_view line = next_line(input);
        if (line.empty()) {
            break;
        }
        stored.emplace_back(line);
    }

    const std::vector<std::string> names = tolvane::decode_member_names(stored);
    check(names.size() == stored.size(), "names lost in decoding");
    for (size_t i = 0; i < names.size(); ++i) {
        check(tolvane::is_utf8(names[i]), "a decoded name that is not UTF-8");
        // Bytes that are already UTF-8 must come back exactly; only other names may be altered by
        // decoding.
        check(!tolvane::is_utf8(stored[i]) || names[i] == stored[i], "a UTF-8 name was changed");
        check_elements(names[i]);
    }

    tolvane::DownloadFacts facts;
    facts.accepted = tolvane::to_lower_ascii(header.size() > 0 ? header[0] : "");
    facts.address_extension = tolvane::to_lower_ascii(header.size() > 1 ? header[1] : "");
    // The match is exact, so "ZIP" or a missing third word leaves `members` unset and the names
    // play no part in the verdict. With "zip" and no names the list is present but empty, which
    // still counts as an archive.
    if (header.size() > 2 && header[2] == "zip") {
        facts.members = names;
    }
    facts.head = input.substr(0, tolvane::CONTENT_HEAD_SIZE);
    const tolvane::Classification found = tolvane::classify_download(facts);
    check_verdict(facts, found);
    const auto kind = tolvane::resource_kind_of(facts.accepted);
    const std::string refusal = tolvane::refusal_text(found.shape, kind, facts.accepted);
    const bool refused = found.shape == tolvane::Shape::WEB_PAGE || found.shape == tolvane::Shape::CORRUPT ||
                         found.shape == tolvane::Shape::WRONG_FORMAT || found.shape == tolvane::Shape::NO_MEMBER;
    // Compared both ways: each of the four refusing shapes needs the prefix, and no other shape
    // may have it.
    check(refused == refusal.starts_with("REJECT:"), "a refusal without its text, or a text without a refusal");
    // The result is not looked at; the call only has to return. The parity of the input size lets
    // the corpus reach both values of the flag.
    tolvane::refused_member(kind, tolvane::sniff_content(facts.head), size % 2 == 0);
    return 0;
}
