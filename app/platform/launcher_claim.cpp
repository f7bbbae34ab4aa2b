// The name that the lock and the rendezvous of an application folder share.
#include "platform/platform.h"

namespace tolvane::platform {

std::string launcher_claim_name(const std::filesystem::path& application_folder) {
    std::error_code ignored;
    auto folder = std::filesystem::weakly_canonical(std::filesystem::absolute(application_folder, ignored), ignored);
    if (folder.empty()) {
        folder = application_folder;
    }
    // "/opt/tolvane/" and "/opt/tolvane" are one folder.
    auto text = path_key(folder.lexically_normal());
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) {
        text.pop_back();
    }
    return "TolvaneLauncher-" + md5_hex(text);
}

}  // namespace tolvane::platform
