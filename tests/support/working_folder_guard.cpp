#include "support/working_folder_guard.h"

namespace tolvane::testing {

void WorkingFolderGuard::SetUp() {
    // A death test's child ends without TearDown; it runs where its parent put it.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
        return;
    }
    _folder = std::make_unique<TempDir>();
    _previous = std::filesystem::current_path();
    std::filesystem::current_path(_folder->path());
}

void WorkingFolderGuard::TearDown() {
    if (!_folder) {
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(_folder->path())) {
        ADD_FAILURE() << "a test wrote " << entry.path().filename() << " into the working folder";
    }
    std::filesystem::current_path(_previous);
    _folder.reset();
}

}  // namespace tolvane::testing
