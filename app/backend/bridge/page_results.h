#pragma once
// The result records that page commands answer with.

#include <string>

#include "backend/common/json.h"

namespace tolvane {

// {"ok": false, "error": message}
inline Json failed_result(const std::string& message) {
    Json result = Json::object();
    result["ok"] = false;
    result["error"] = message;
    return result;
}

// {"ok": true}
inline Json ok_result() {
    Json result = Json::object();
    result["ok"] = true;
    return result;
}

}  // namespace tolvane
