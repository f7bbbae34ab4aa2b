#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "backend/common/text.h"

namespace tolvane {

// A download failure whose text is what the user sees (see format_refusal for a
// download refused for its format).
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The marker that makes a failure text a refusal of the file's format: the page
// shows such a failure as a blocking notice instead of a toast.
inline constexpr std::string_view REFUSAL_MARKER = "REJECT:";

// The failure text of a format refusal with this message.
inline std::string format_refusal(std::string_view message) {
    return std::string(REFUSAL_MARKER) + std::string(message);
}

// The message of a format refusal, white space trimmed; nothing for any other failure.
inline std::optional<std::string> refusal_message(std::string_view error) {
    if (!error.starts_with(REFUSAL_MARKER)) {
        return std::nullopt;
    }
    return trim_whitespace(error.substr(REFUSAL_MARKER.size()));
}

}  // namespace tolvane
