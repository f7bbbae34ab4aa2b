#pragma once
// Operating-system services. One header; each OS has its own sources beside it
// (*_posix.cpp / *_linux.cpp here, *_win32.cpp for Windows). Nothing above this
// layer includes an OS header.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::platform {

// --- program folders -------------------------------------------------------

std::filesystem::path executable_path();

// True for an installed copy; false for the build tree's own executable
// (a development run).
bool is_packaged();

// Where config.json, logs/ and backgrounds/ live.
std::filesystem::path application_folder();

// Where frontend/dist is read from.
std::filesystem::path resource_folder();

// The user's home folder.
std::filesystem::path home_folder();

// --- files -------------------------------------------------------------------

// Writes `bytes` to `temp`, forces it to disk, then renames it over `target` and
// forces the rename to disk: a crash at any moment leaves either the old or the
// new content at `target`. Throws std::system_error.
void replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                          const std::string& bytes);

// --- threads -----------------------------------------------------------------

// Names the calling thread for debuggers and process listings (the system may
// shorten the name).
void name_current_thread(const std::string& name);

// --- desktop -----------------------------------------------------------------

// Opens an http(s) address in the desktop's default browser. True when the
// desktop reported success.
bool open_in_browser(const std::string& url);

// The MIME type that the system's table gives for an extension (with its dot,
// any case), or an empty string when the table has none.
std::string mime_type_for_extension(const std::string& extension);

// --- processes ---------------------------------------------------------------

class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts a program detached: no shell, working folder `working_dir`, no inherited
// descriptors, in a session of its own, never waited for. `command_line` is the
// Windows-style command line (program path quoted, then the user's argument text);
// on POSIX it is split by the Windows command-line rules into the argument vector.
// Throws ProcessError with the system's message when the start fails.
void spawn_detached(const std::filesystem::path& program, const std::string& argument_text,
                    const std::filesystem::path& working_dir);

// Image names of all running processes, in the system's order, one per process.
// Throws ProcessError when the process list cannot be had.
std::vector<std::string> running_image_names();

struct EndResult {
    bool ended = false;   // every process under the name is gone
    std::string detail;   // why not, when !ended
};

// Forcibly ends every process running under `image_name`. Throws ProcessError when
// the attempt itself cannot be made (command missing, time-out).
EndResult end_processes_named(const std::string& image_name);

}  // namespace tolvane::platform
