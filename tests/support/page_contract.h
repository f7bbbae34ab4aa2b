#pragma once

#include "backend/common/json.h"

namespace tolvane::testing {

// The page API contract shared with the page: app/backend/bridge/page_api.json.
const Json& page_contract();

// The detail members the contract gives the named event; null for an unknown event.
Json contract_event_fields(const std::string& name);

}  // namespace tolvane::testing
