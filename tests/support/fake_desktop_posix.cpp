#include "support/fake_desktop.h"

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace tolvane::testing {

namespace fs = std::filesystem;

fs::path FakeDesktop::home() {
    static TempDir dir;
    return dir.path();
}

fs::path FakeDesktop::opened_record() {
    return home() / "opened.txt";
}

fs::path FakeDesktop::trash() {
    return home() / "data" / "Trash";
}

fs::path FakeDesktop::scratch() {
    return home() / "scratch";
}

void FakeDesktop::SetUp() {
    const auto data = home() / "data", config = home() / "config";
    fs::create_directories(scratch());
    write_file(home() / "opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_record().string() + "'\n");
    fs::permissions(home() / "opener.sh", fs::perms::owner_all);
    write_file(data / "applications" / "tolvane-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (home() / "opener.sh").string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(data / "applications" / "tolvane-test-files.desktop",
               "[Desktop Entry]\nType=Application\nName=Test file manager\nExec=" + (home() / "opener.sh").string() +
                   " %f\nMimeType=inode/directory;\n");
    write_file(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=tolvane-test-browser.desktop\n"
               "x-scheme-handler/https=tolvane-test-browser.desktop\n"
               "inode/directory=tolvane-test-files.desktop\n");
    // The trash that GIO picks depends on whether a file shares the home's volume:
    // with the home and the temporary folders here, the test's files go to trash().
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TMPDIR", scratch().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The system folders stay listed after ours: other suites in the program read the
    // shared MIME database from them.
    const char* system_dirs = std::getenv("XDG_DATA_DIRS");
    const std::string data_dirs =
        data.string() + ":" + (system_dirs && *system_dirs ? system_dirs : "/usr/local/share:/usr/share");
    ::setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
}

}  // namespace tolvane::testing
