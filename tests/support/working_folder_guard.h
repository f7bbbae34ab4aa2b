#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane::testing {

// A test environment that runs the program in an empty working folder of its own
// and fails the run when a test leaves anything there. Code under test must never
// resolve a path against the working folder; with this guard such a path shows up
// as a failure instead of a stray file wherever the tests happened to be started
// (the source tree, say).
class WorkingFolderGuard : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<TempDir> _folder;
    std::filesystem::path _previous;
};

}  // namespace tolvane::testing
