// What closing the window does: the user's stored choice.
#include "backend/bridge/bridge.h"
#include "backend/config/config.h"

namespace tolvane {
namespace {

constexpr const char* CLOSE_BEHAVIORS[] = {"minimize", "exit", "ask"};

// Python-style truthiness of a stored value: null, false, 0, "", [] and {} are empty.
bool is_empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    // Json::empty() is false for every string, so text is checked on its own.
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

}  // namespace

void Bridge::set_close_behavior(const Json& behavior) {
    std::string stored = "ask";
    if (behavior.is_string()) {
        for (const char* allowed : CLOSE_BEHAVIORS) {
            if (behavior.get<std::string>() == allowed) {
                stored = allowed;
            }
        }
    }
    _config->set("close_behavior", stored);
    _config->save();
}

Json Bridge::get_close_behavior() {
    const Json stored = _config->get("close_behavior");
    return is_empty_value(stored) ? Json("ask") : stored;
}

}  // namespace tolvane
