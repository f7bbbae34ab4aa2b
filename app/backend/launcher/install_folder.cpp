#include "backend/launcher/install_folder.h"

#include "backend/common/text.h"
#include "platform/platform.h"

namespace tolvane {

std::filesystem::path install_folder_from_setting(const std::string& setting,
                                                  const std::filesystem::path& application_folder) {
    if (trim_whitespace(setting).empty()) {
        return {};
    }
    // The setting is UTF-8 text; a plain conversion would read it in the ANSI code page on Windows.
    const std::filesystem::path folder = platform::path_from_utf8(setting);
    return folder.is_absolute() ? folder : application_folder / folder;
}

}  // namespace tolvane
