#pragma once
// The packaged Windows program, unzipped, with the stand-in engine in the place of
// WebView2Loader.dll, started in a folder of its own and driven as its page would.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/json.h"
#include "end_to_end/stand_in_driver.h"
#include "support/child_process_win32.h"
#include "support/temp_dir.h"

namespace tolvane::testing {

// The unzipped package (TOLVANE_WINDOWS_PACKAGE); empty when the run has none.
std::filesystem::path package_folder();

// Wine's tasklist prints nothing: while this lives, the tests' own goes first on the
// PATH that started programs inherit.
class TasklistOnPath {
public:
    TasklistOnPath();

private:
    TempDir _dir;
    std::unique_ptr<ScopedEnvironment> _path;
};

class PackagedLauncher {
public:
    // Copies the package into a fresh folder with `config` as its config.json (none
    // when null), starts it and waits until its page has loaded.
    explicit PackagedLauncher(const Json& config = nullptr);
    ~PackagedLauncher();
    PackagedLauncher(const PackagedLauncher&) = delete;
    PackagedLauncher& operator=(const PackagedLauncher&) = delete;

    StandInDriver& engine() { return _engine; }
    const std::filesystem::path& folder() const { return _folder; }
    // The address the shell loaded the page from, and its origin.
    const std::string& page_address() const { return _page_address; }
    std::string page_origin() const;

    // Posts a page call as the page's API script does; returns its number.
    std::uint64_t post_call(const std::string& method, const Json& args = Json::array());
    // Posts any text as a web message from `source` (the page's address by default).
    void post_raw(const std::string& text, const std::optional<std::string>& source = std::nullopt);
    // Drops the files onto the page as the engine does: the shell's drop script posts
    // them as the additional objects of its message.
    void drop_files(const std::vector<std::filesystem::path>& files);
    // The reply envelope of call `id` ({"ok": ..., "value"/"error": ...}); throws when none comes.
    Json reply(std::uint64_t id, std::chrono::milliseconds limit = ENGINE_WAIT);
    // How many replies call `id` got so far.
    size_t reply_count(std::uint64_t id) const;
    // post_call, then reply.
    Json call(const std::string& method, const Json& args = Json::array(),
              std::chrono::milliseconds limit = ENGINE_WAIT);

    // The window's state as the stand-in reads it.
    Json window();
    // Today's log file beside the program.
    std::string log() const;
    // Waits until the log holds `text`.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = ENGINE_WAIT) const;
    std::string config_text() const;

    bool wait_for_exit(std::chrono::milliseconds limit = ENGINE_WAIT);
    DWORD exit_status() const { return _program->wait(); }
    bool running() const { return _program->running(); }

private:
    TempDir _dir;
    std::filesystem::path _folder;
    StandInDriver _engine;
    std::unique_ptr<WindowsChild> _program;
    std::string _page_address;
    std::uint64_t _next_call = 0;
};

}  // namespace tolvane::testing
