#pragma once

#include <nlohmann/json.hpp>

namespace tolvane {

// Objects keep their members in insertion order: settings are written back in
// the order they were read, and page results list their members as documented.
using Json = nlohmann::ordered_json;

}  // namespace tolvane
