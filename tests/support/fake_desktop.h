#pragma once
// A private desktop for tests that open links and folders or use the trash: its own
// home, data and settings folders, with recording stand-ins as the default browser
// and file manager. Register it once per test program, before anything asks GLib
// for those folders (GLib reads them once per process).

#include <filesystem>

#include <gtest/gtest.h>

namespace tolvane::testing {

class FakeDesktop : public ::testing::Environment {
public:
    void SetUp() override;

    // What the stand-in browser and file manager were asked to open, a line each.
    static std::filesystem::path opened_record();
    // The desktop trash of everything under the private home: files/ and info/.
    static std::filesystem::path trash();
    // The temporary folder (TMPDIR) from SetUp on: on the private home's volume.
    static std::filesystem::path scratch();

private:
    static std::filesystem::path home();
};

}  // namespace tolvane::testing
