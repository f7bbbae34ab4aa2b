#include "backend/launcher/install_folder.h"

#include "backend/common/text.h"

namespace tolvane {

std::filesystem::path install_folder_from_setting(const std::string& setting,
                                                  const std::filesystem::path& application_folder) {
    if (trim_whitespace(setting).empty()) {
        return {};
    }
    const std::filesystem::path folder(setting);
    return folder.is_absolute() ? folder : application_folder / folder;
}

}  // namespace tolvane
