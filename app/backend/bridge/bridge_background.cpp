// The user's background image.
#include "backend/bridge/bridge.h"

namespace tolvane {

Json Bridge::pick_background_image() { throw std::logic_error("pick_background_image: not built yet"); }
Json Bridge::background_image_data() {
    Json result = Json::object();
    result["ok"] = true;
    result["data"] = "";
    return result;
}
std::string Bridge::_img_data_uri(const std::filesystem::path&) { return {}; }

}  // namespace tolvane
