// The search site's answer body: whatever the site sends becomes result items or a
// search error whose text can reach the page.
#include <cstdint>
#include <string>

#include "backend/bridge/bridge.h"
#include "backend/common/text.h"
#include "backend/varnhold_api/search_answer.h"
#include "backend/varnhold_api/varnhold_api.h"
#include "fuzz_check.h"

namespace {

using tolvane::Json;
using tolvane::fuzzing::check;

size_t depth_of(const Json& value) {
    size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& member : value) {
            deepest = std::max(deepest, depth_of(member));
        }
        return deepest + 1;
    }
    return 0;
}

bool is_utf8(const std::string& text) {
    try {
        tolvane::utf8_to_utf32(text);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(tolvane::fuzzing::as_text(data, size));

    const std::string excerpt = tolvane::body_excerpt(body);
    check(is_utf8(excerpt), "the excerpt of a body is not UTF-8");

    Json items;
    try {
        items = tolvane::items_from_body(body);
    } catch (const tolvane::VarnholdAPIError& error) {
        check(is_utf8(error.what()), "a search error text is not UTF-8");
        return 0;
    }
    check(items.is_array(), "the items are not an array");
    check(depth_of(items) <= tolvane::MAX_JSON_DEPTH, "items deeper than the answer limit got through");
    // The items travel to the page as one script payload, which must say what the
    // library's own writer says (numbers beyond a double's range become null in both).
    const Json through_payload = Json::parse(tolvane::_safe_js_payload(items));
    const Json through_library = Json::parse(items.dump());
    check(through_payload == through_library, "the page payload does not read back as the items");
    return 0;
}
