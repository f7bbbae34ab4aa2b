/*
 * Decides what a finished download is and which part of it becomes the target. classify_download
 * applies the archive rules when a member list is present and the single-file rules otherwise;
 * both weigh the accepted extension against the address, and the single-file rules also sniff the
 * first bytes. Positions in a Classification index the caller's member list, so that list must
 * keep its order. A member unpacked afterwards has its own check in refused_member, and
 * refusal_text words the refused shapes for the user.
 */
#include "backend/downloader/download_shape.h"

#include "backend/common/text.h"
#include "backend/downloader/download_error.h"
#include "platform/platform.h"

namespace tolvane {
namespace {

constexpr std::string_view ZIP_SIGNATURES[] = {
    std::string_view("PK\x03\x04", 4),  // a member
    std::string_view("PK\x05\x06", 4),  // the end record of an empty archive
    std::string_view("PK\x07\x08", 4),  // a spanned archive's marker
};
constexpr std::string_view HTML_ELEMENTS[] = {"html", "head", "body"};
constexpr std::string_view MAP_ELEMENT = "map";
constexpr const char* MOD_INFO_FILE = "mod-info.txt";
constexpr const char* UNIT_EXTENSION = ".ini";

// Only `text` is lowered, so `prefix` must already be lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && to_lower_ascii(text.substr(0, prefix.size())) == prefix;
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view skip_xml_space(std::string_view text) {
    while (!text.empty() && is_xml_space(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// The name at the start of `text` and whether something ends it within `text`.
std::pair<std::string_view, bool> leading_name(std::string_view text) {
    // The "[" matters for a document type written as "<!DOCTYPE html[". When no terminator is
    // found the second value is false, because the name may go on beyond the text at hand.
    size_t length = 0;
    while (length < text.size() && !is_xml_space(text[length]) && text[length] != '>' && text[length] != '/' &&
           text[length] != '[') {
        ++length;
    }
    return {text.substr(0, length), length < text.size()};
}

// Where a document type declaration ends (just after its ">"), its internal subset
// and quoted texts skipped; npos when it does not end within `text`.
size_t doctype_end(std::string_view text) {
    // Only a ">" outside brackets and quotes ends the declaration. In "<!DOCTYPE map [<!ELEMENT a
    // ANY>]>" the first ">" is met at depth 1 and passed over, the last one at depth 0.
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            // A stray "]" must not push the depth below zero, or the closing ">" would not be met
            // at depth 0.
            depth = depth > 0 ? depth - 1 : 0;
        } else if (c == '>' && depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Expects a single path element: with folders in front, the comparison with the fixed file name
// would fail.
bool is_mod_file(std::string_view element) {
    const std::string lower = to_lower_ascii(element);
    return lower == MOD_INFO_FILE || last_extension(lower) == UNIT_EXTENSION;
}

// Gives differently stored names one comparable form: "a\b.tmx" and "./a/b.tmx" both become
// "a/b.tmx".
std::string joined(const std::vector<std::string>& elements) {
    std::string path;
    for (const std::string& element : elements) {
        path += (path.empty() ? "" : "/") + element;
    }
    return path;
}

// The extension of a member's last path element, lower case; empty for folders and
// for names with no element left.
std::string member_extension(std::string_view name) {
    const auto elements = member_path_elements(name);
    if (is_folder_name(name) || elements.empty()) {
        return {};
    }
    return to_lower_ascii(last_extension(elements.back()));
}

std::optional<size_t> first_member_with_extension(const std::vector<std::string>& names, const std::string& ext) {
    for (size_t i = 0; i < names.size(); ++i) {
        // member_extension is also empty for folders and for names such as "..", so both are ruled
        // out first; otherwise an empty `ext` would match them.
        if (!is_folder_name(names[i]) && !member_path_elements(names[i]).empty() && member_extension(names[i]) == ext) {
            return i;
        }
    }
    return std::nullopt;
}

// `<stem>_map.png` beside the chosen map, in any case.
std::optional<size_t> preview_of(const std::vector<std::string>& names, size_t map) {
    // Whole paths are compared, so a picture in another folder does not count: "maps/Kel.tmx"
    // looks for "maps/kel_map.png".
    const std::string wanted =
        to_lower_ascii(without_last_extension(joined(member_path_elements(names[map]))) + MAP_PREVIEW_SUFFIX);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!is_folder_name(names[i]) && to_lower_ascii(joined(member_path_elements(names[i]))) == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

// True when a mod file (mod-info.txt, or a unit's .ini) lies at the archive's root.
bool holds_mod_at_root(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const auto elements = member_path_elements(name);
        // Depth is counted in cleaned elements, so "./mod-info.txt" lies at the root too.
        if (!is_folder_name(name) && elements.size() == 1 && is_mod_file(elements[0])) {
            return true;
        }
    }
    return false;
}

// The one folder that holds every member, when a mod file lies directly inside it.
std::optional<std::string> mod_top_folder(const std::vector<std::string>& names) {
    // For "kel/", "kel/mod-info.txt" and "kel/units/a.ini" the top is "kel", and the second name
    // sets holds_mod. The third lies too deep to count as a mod file. Finding a mod file does not
    // end the loop, since a later name may still bring a second top folder.
    std::optional<std::string> top;
    bool holds_mod = false;
    for (const std::string& name : names) {
        const auto elements = member_path_elements(name);
        // A name such as "/" leaves no elements, and elements[0] below needs at least one.
        if (elements.empty()) {
            continue;
        }
        const bool folder = is_folder_name(name);
        if ((!folder && elements.size() == 1) || (top && *top != elements[0])) {
            return std::nullopt;  // a file at the root, or a second top folder
        }
        top = elements[0];
        holds_mod = holds_mod || (!folder && elements.size() == 2 && is_mod_file(elements[1]));
    }
    return holds_mod ? top : std::nullopt;
}

Classification only(Shape shape) {
    Classification result;
    result.shape = shape;
    return result;
}

Classification with_member(Shape shape, size_t member, std::optional<size_t> preview = std::nullopt) {
    Classification result = only(shape);
    result.member = member;
    result.preview = preview;
    return result;
}

Classification classify_single_file(ResourceKind kind, const DownloadFacts& facts) {
    const bool named = facts.address_extension == facts.accepted;
    if (kind == ResourceKind::OTHER) {
        // Content is not examined for this kind. With ".zip" accepted, an address ending in ".rar"
        // is refused; with nothing accepted, any file passes.
        return only((!facts.accepted.empty() && !named) ? Shape::WRONG_FORMAT : Shape::SINGLE_FILE);
    }
    // A mod is always a ZIP archive, so a mod that is none is refused.
    const Content content = sniff_content(facts.head);
    // TMX bytes alone are not enough: from an address without the map extension they fall through
    // to WRONG_FORMAT.
    if (kind == ResourceKind::MAP && content == Content::TMX && named) {
        return only(Shape::SINGLE_FILE);
    }
    // Tested before the extension, so a web page sent for an address ending in ".tmx" is reported
    // as a web page and not as damage.
    if (content == Content::WEB_PAGE) {
        return only(Shape::WEB_PAGE);
    }
    // ZIP content here belongs to a download that did not open as an archive, which points to
    // damage, so it ends as CORRUPT whatever the address says.
    if (content != Content::ZIP && !named) {
        return only(Shape::WRONG_FORMAT);
    }
    return only(Shape::CORRUPT);
}

Classification classify_archive(ResourceKind kind, const DownloadFacts& facts) {
    // Requires `members` to be present; classify_download calls this only then.
    const std::vector<std::string>& names = *facts.members;
    const bool named = !facts.accepted.empty() && facts.address_extension == facts.accepted;
    const auto chosen = first_member_with_extension(names, facts.accepted);
    if (kind == ResourceKind::MAP) {
        // The address does not help a map: without a map member there is nothing to hand over.
        if (!chosen) {
            return only(Shape::NO_MEMBER);
        }
        return with_member(Shape::MAP_MEMBER, *chosen, preview_of(names, *chosen));
    }
    // A member with the accepted extension goes first, so a .rwmod inside wins even when
    // mod-info.txt lies at the root.
    if (chosen) {
        return with_member(Shape::MEMBER, *chosen);
    }
    if (kind == ResourceKind::MOD) {
        if (holds_mod_at_root(names)) {
            return only(Shape::MOD_ARCHIVE);
        }
        if (auto top = mod_top_folder(names)) {
            Classification folder = only(Shape::MOD_FOLDER);
            folder.top_folder = std::move(*top);
            return folder;
        }
        // From an address that names a .rwmod file, any archive is that mod.
        return only(named ? Shape::MOD_ARCHIVE : Shape::NO_MEMBER);
    }
    // With ".zip" accepted and named by the address, an archive with no .zip inside is itself the
    // resource.
    return only(named ? Shape::SINGLE_FILE : Shape::NO_MEMBER);
}

const char* resource_noun(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::MOD:
            return "模组";
        case ResourceKind::MAP:
            return "地图";
        case ResourceKind::OTHER:
            break;
    }
    return "资源";
}

}  // namespace

ResourceKind resource_kind_of(std::string_view accepted_extension) {
    // Case is evened out but spaces are not, so an untrimmed extension ends up as OTHER.
    const std::string accepted = to_lower_ascii(accepted_extension);
    if (accepted == MOD_EXTENSION) {
        return ResourceKind::MOD;
    }
    if (accepted == MAP_EXTENSION) {
        return ResourceKind::MAP;
    }
    return ResourceKind::OTHER;
}

Content sniff_content(std::string_view head) {
    for (const std::string_view signature : ZIP_SIGNATURES) {
        if (head.starts_with(signature)) {
            return Content::ZIP;
        }
    }
    std::string_view rest = head.starts_with(UTF8_BOM) ? head.substr(UTF8_BOM.size()) : head;
    // Stays set once an HTML document type is seen: from then on a "map" element is not taken for
    // TMX, and every way out gives WEB_PAGE.
    bool html_doctype = false;
    // The prolog: XML declaration, processing instructions, comments, document type.
    for (;;) {
        rest = skip_xml_space(rest);
        // Each round removes one construct. Left at npos, this means the construct does not close
        // within the head, so the root element is out of reach.
        size_t end = std::string_view::npos;
        if (rest.starts_with("<?")) {
            end = rest.find("?>");
            end = end == std::string_view::npos ? end : end + 2;
        } else if (rest.starts_with("<!--")) {
            // The search starts behind the opening "<!--", so that the dashes of "<!-->" are not
            // taken for the comment's end.
            end = rest.find("-->", 4);
            end = end == std::string_view::npos ? end : end + 3;
        } else if (starts_with_ignoring_case(rest, "<!doctype")) {
            // 9 is the length of "<!doctype".
            const auto [name, ended] = leading_name(skip_xml_space(rest.substr(9)));
            html_doctype = html_doctype || to_lower_ascii(name) == "html";
            end = doctype_end(rest);
        } else {
            break;
        }
        if (end == std::string_view::npos) {
            return html_doctype ? Content::WEB_PAGE : Content::OTHER;  // the prolog runs past the head
        }
        rest.remove_prefix(end);
    }
    if (rest.starts_with('<')) {
        const auto [name, ended] = leading_name(rest.substr(1));
        // XML names are case-sensitive, so "map" must match exactly, while the HTML names below
        // are lowered first. An unended "map" at the edge of the head could be the start of a
        // longer name.
        if (name == MAP_ELEMENT && ended && !html_doctype) {
            return Content::TMX;
        }
        for (const std::string_view element : HTML_ELEMENTS) {
            if (to_lower_ascii(name) == element) {
                return Content::WEB_PAGE;
            }
        }
    }
    return html_doctype ? Content::WEB_PAGE : Content::OTHER;
}

std::vector<std::string> decode_member_names(const std::vector<std::string>& stored) {
    std::vector<std::string> names = stored;
    // Holds the original position of each entry in `legacy`. If names 1 and 3 are not UTF-8, this
    // is {1, 3}, and decoded[1] goes back to position 3.
    std::vector<size_t> legacy_at;
    std::vector<std::string> legacy;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (!is_utf8(stored[i])) {
            legacy_at.push_back(i);
            legacy.push_back(stored[i]);
        }
    }
    if (legacy.empty()) {
        return names;
    }
    const std::vector<std::string> decoded = platform::legacy_zip_names_to_utf8(legacy);
    // Should fewer names come back than were sent, the rest keep their stored bytes.
    for (size_t k = 0; k < legacy_at.size() && k < decoded.size(); ++k) {
        names[legacy_at[k]] = decoded[k];
    }
    return names;
}

std::vector<std::string> member_path_elements(std::string_view name) {
    std::vector<std::string> elements;
    size_t start = 0;
    // "<=" allows a last round at the very end of the name, where the element is empty and
    // dropped. `start` then becomes size + 1 and the loop ends before substr could throw.
    while (start <= name.size()) {
        const size_t end = std::min(name.find_first_of("/\\", start), name.size());
        std::string_view element = name.substr(start, end - start);
        // "C:" would make the path name another drive on Windows ("C:C:x" too).
        while (element.size() >= 2 && element[1] == ':' &&
               ((element[0] >= 'A' && element[0] <= 'Z') || (element[0] >= 'a' && element[0] <= 'z'))) {
            element.remove_prefix(2);
        }
        // Tested after the drive prefix is gone, so "C:.." is caught as "..". Such elements are
        // dropped, not resolved: "a/../b" gives "a" and "b".
        if (!element.empty() && element != "." && element != "..") {
            elements.emplace_back(element);
        }
        start = end + 1;
    }
    return elements;
}

bool is_folder_name(std::string_view name) {
    return name.ends_with('/') || name.ends_with('\\');
}

Classification classify_download(const DownloadFacts& facts) {
    const ResourceKind kind = resource_kind_of(facts.accepted);
    return facts.members ? classify_archive(kind, facts) : classify_single_file(kind, facts);
}

std::optional<Shape> refused_member(ResourceKind kind, Content member_content, bool opens_as_zip) {
    // A mod must really open; a ZIP signature in its first bytes does not suffice. For a map only
    // the sniffed content counts.
    const bool passes = kind == ResourceKind::OTHER || (kind == ResourceKind::MOD && opens_as_zip) ||
                        (kind == ResourceKind::MAP && member_content == Content::TMX);
    if (passes) {
        return std::nullopt;
    }
    return member_content == Content::WEB_PAGE ? Shape::WEB_PAGE : Shape::CORRUPT;
}

std::string refusal_text(Shape shape, ResourceKind kind, const std::string& accepted) {
    const std::string noun = resource_noun(kind);
    switch (shape) {
        case Shape::WEB_PAGE:
            return format_refusal("下载的不是有效的" + noun +
                                  "文件（服务器返回了网页，可能需要先在网站登录），已拒绝下载");
        case Shape::CORRUPT:
            return format_refusal("下载的文件已损坏或不是" + noun + "文件，已拒绝下载");
        case Shape::WRONG_FORMAT:
            return format_refusal("资源文件格式不正确（应为 " + accepted + "），已拒绝下载");
        case Shape::NO_MEMBER:
            return format_refusal("压缩包内未找到 " + accepted + " 文件，已拒绝下载");
        // The accepted shapes have no refusal, so their text is empty.
        default:
            return {};
    }
}

}  // namespace tolvane
