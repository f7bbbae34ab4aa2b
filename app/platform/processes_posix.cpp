#include "platform/platform.h"

namespace tolvane::platform {

void spawn_detached(const std::filesystem::path&, const std::string&, const std::filesystem::path&) {
    throw ProcessError("not built yet");
}
std::vector<std::string> running_image_names() { return {}; }
EndResult end_processes_named(const std::string&) { return {}; }

}  // namespace tolvane::platform
