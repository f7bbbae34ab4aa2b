#pragma once

#include <stdexcept>

namespace tolvane {

// A download failure whose text is what the user sees (a "REJECT:" prefix marks a
// download refused for its format).
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tolvane
