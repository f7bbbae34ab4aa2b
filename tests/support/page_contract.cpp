/*
 * Reads the page API contract from the source tree and looks up events in it.
 */
#include "support/page_contract.h"

#include "support/temp_dir.h"

namespace tolvane::testing {

const Json& page_contract() {
    // Parsed on the first call and shared by later ones; a parse that throws is tried again next
    // time.
    static const Json contract = Json::parse(read_file(TOLVANE_SOURCE_DIR "/app/backend/bridge/page_api.json"));
    return contract;
}

Json contract_event_fields(const std::string& name) {
    for (const auto& event : page_contract().at("events")) {
        if (event.at("name") == name) {
            return event.at("fields");
        }
    }
    return nullptr;
}

}  // namespace tolvane::testing
