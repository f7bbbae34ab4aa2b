#pragma once
// Operating-system services. One header; each OS has its own sources beside it
// (*_posix.cpp / *_linux.cpp here, *_win32.cpp for Windows). Nothing above this
// layer includes an OS header.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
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

// Where the game is installed unless the settings say otherwise.
std::filesystem::path default_install_folder();

// --- paths as text -------------------------------------------------------------

// The program's text is UTF-8 everywhere; these are the only crossings between it
// and paths. (On Windows a path built from a plain std::string would read it in the
// ANSI code page.)
inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// --- files -------------------------------------------------------------------

// Text that is equal for two paths exactly when the file system takes their names
// for one: the path itself here; on Windows, where names ignore case, its
// upper-case form.
std::string path_key(const std::filesystem::path& path);

// Moves the file `source` onto `target`, replacing a file there, in one rename. On
// Windows a reader holding either file for a moment (a virus scanner looking at a
// fresh download) is waited for, up to about two seconds. On failure `error` says why.
void move_file_replacing(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::error_code& error);

// Writes `bytes` to `temp`, forces it to disk, then renames it over `target` and
// forces the rename to disk: a crash at any moment leaves either the old or the
// new content at `target`. Throws std::system_error.
void replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                          const std::string& bytes);

// Renames the folder `source` to `target` in one step, never replacing anything:
// fails when something exists at `target`. On Windows a reader holding a file of
// the folder for a moment is waited for, as by move_file_replacing. On failure
// `error` says why.
void move_folder(const std::filesystem::path& source, const std::filesystem::path& target, std::error_code& error);

// Copies `source` over `target` (replacing a file there) with the source's
// modification time. On failure `error` says why.
void copy_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::error_code& error);

// --- locks shared with other processes ----------------------------------------

// Exclusive use of one file among processes (a download, a folder being unpacked),
// held through a lock file of its own beside it. The system drops the lock when
// its holder ends, however it ends, so a killed process never blocks the next one.
// Two holders in one process exclude each other too.
//
// The lock file exists while the lock is held (and, on Linux, after its holder was
// killed); it is never the guarded file itself, which its holder may delete or
// replace while it holds the lock.
class ProcessFileLock {
public:
    // Takes the lock without waiting: nothing when another holder has it. Throws
    // std::system_error when the lock file cannot be made.
    static std::optional<ProcessFileLock> try_acquire(const std::filesystem::path& lock_file);

    ~ProcessFileLock();
    ProcessFileLock(ProcessFileLock&& other) noexcept;
    ProcessFileLock(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(ProcessFileLock&&) = delete;

private:
    ProcessFileLock(std::intptr_t handle, std::filesystem::path lock_file)
        : _handle(handle), _lock_file(std::move(lock_file)) {}
    std::intptr_t _handle;  // a descriptor, or a Windows handle; -1 once moved from
    std::filesystem::path _lock_file;
};

// --- one launcher per application folder --------------------------------------

// The running launcher's hold on its application folder, and the place where later
// starts find it. Both live outside the folder, so a read-only or FAT folder works
// as well, and both go with the process, however it ends:
//  - Linux: a listening Unix socket in the abstract namespace named after the user
//    and a digest of the folder's path; binding the name is the lock, connecting to
//    it the rendezvous. No file, no session bus.
//  - Windows: a mutex in the session's Local\ namespace named after a digest of the
//    folder's path is the lock; a named pipe of the session, named the same way,
//    the rendezvous.
class LauncherClaim {
public:
    // Answers one request of a later start; true when the window came forward.
    using ComeForward = std::function<bool()>;

    // Nothing when another process holds the folder. Throws std::system_error when
    // the system refuses the lock or the rendezvous.
    static std::unique_ptr<LauncherClaim> claim(const std::filesystem::path& application_folder);
    virtual ~LauncherClaim() = default;

    // From now on each request runs `come_forward` on the claim's own thread, one at
    // a time. Before the first call a request is answered as taken (the window is
    // about to appear anyway); after a call with an empty function (the window is
    // gone, the launcher is ending) as no launcher, so the later start waits for the
    // folder to come free.
    virtual void on_request(ComeForward come_forward) = 0;
};

enum class HandOver {
    accepted,     // the running launcher brought its window forward
    gone,         // no launcher holds the folder any more
    unreachable,  // one holds it but did not answer in time
};

// Asks the launcher holding `application_folder` to bring its window forward,
// waiting at most `bound` for its answer. On Windows it lets that launcher take
// the foreground.
HandOver ask_running_launcher(const std::filesystem::path& application_folder, std::chrono::milliseconds bound);

// The name under which the lock and the rendezvous of a folder are known: equal
// for two spellings of one folder (by the file system's name rule), different for
// different folders.
std::string launcher_claim_name(const std::filesystem::path& application_folder);

// --- digests and encodings --------------------------------------------------

// The MD5 digest of `bytes` as 32 lowercase hexadecimal digits.
std::string md5_hex(std::string_view bytes);

// A SHA-256 digest fed in pieces; hex() ends it. Throws std::runtime_error when the
// system offers no SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // The digest as 64 lowercase hexadecimal digits; call once.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> _state;
};

// `bytes` in Base64 (standard alphabet, with padding, without line breaks).
std::string base64_encode(std::string_view bytes);

// Member names of a ZIP archive that are not UTF-8 (stored without the format's
// UTF-8 flag by an archiver that wrote the system's code page), as UTF-8, in
// order. Windows reads them in the system's OEM code page (936 on Chinese
// Windows); elsewhere they are read as GB18030 when every one of them is clean
// GB18030, else as CP437, the format's own default. Never fails: a byte that the
// code page cannot take becomes U+FFFD.
std::vector<std::string> legacy_zip_names_to_utf8(const std::vector<std::string>& names);

// Opens a file as a C stream (fopen's modes), by its name in any script.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// --- threads -----------------------------------------------------------------

// Names the calling thread for debuggers and process listings (the system may
// shorten the name).
void name_current_thread(const std::string& name);

// --- desktop -----------------------------------------------------------------

// Opens an http(s) address in the desktop's default browser. True when the
// desktop reported success.
bool open_in_browser(const std::string& url);

// Opens a folder in the desktop's file manager. True when the desktop reported
// success.
bool open_folder(const std::filesystem::path& folder);

// Moves a file or folder (a link itself, not what it points to) to the desktop's
// trash, where the user can restore it. Never deletes it instead: throws
// std::runtime_error saying why when the item cannot go to the trash (no trash on
// its volume, no right to move it).
void move_to_trash(const std::filesystem::path& item);

// The MIME type that the system's table gives for an extension (with its dot,
// any case), or an empty string when the table has none.
std::string mime_type_for_extension(const std::string& extension);

// --- processes ---------------------------------------------------------------

// How long one process operation (listing, ending a name) may take before it is
// given up.
inline constexpr std::chrono::seconds PROCESS_COMMAND_TIMEOUT{15};

// A process operation that could not be carried out. The text is the message the
// user sees.
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A process as the system numbers it.
using ProcessId = unsigned long;

// A hold on one running process that tells when it has ended. It never keeps the
// process alive or stops it from ending.
class ProcessWatch {
public:
    struct Handles;  // the system's objects behind the hold
    ProcessWatch(ProcessId id, std::unique_ptr<Handles> handles);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    ProcessId id() const { return _id; }
    // Blocks until the process has ended (true) or stop() was called (false).
    bool wait();
    // Frees a wait() in progress or to come. Callable from any thread.
    void stop();

private:
    ProcessId _id;
    std::unique_ptr<Handles> _handles;
};

// A hold on the running process `id`; nothing where the system does not allow one
// (the process is gone, is not ours to watch, or the system has no such hold).
std::unique_ptr<ProcessWatch> watch_process(ProcessId id);

// Starts `program` detached: no shell, working folder `working_dir`, no inherited
// descriptors or handles, outside the caller's process group and session, never
// waited for. `argument_text` is the user's text as Windows would append it to the
// command line after the quoted program path; where programs take an argument
// vector it is split by the Windows command-line rules (split_windows_arguments).
// Returns a hold on the started program, or nothing where the system gives none;
// dropping it leaves the program running. Throws ProcessError with the system's
// message when the start fails.
std::unique_ptr<ProcessWatch> spawn_detached(const std::filesystem::path& program, const std::string& argument_text,
                                             const std::filesystem::path& working_dir);

struct RunningProcess {
    ProcessId id = 0;  // 0 when the list names none
    std::string image_name;
};

// All running processes, in the system's order. Throws ProcessError when the
// process list cannot be had in time.
std::vector<RunningProcess> running_processes();

// Image names of all running processes, in the system's order, one per process.
// Throws ProcessError when the process list cannot be had in time.
std::vector<std::string> running_image_names();

struct EndResult {
    bool ended = false;  // every process under the name is gone
    std::string detail;  // why not, when !ended
};

// Forcibly ends every process running under `image_name` (never the caller's own).
// Throws ProcessError when the attempt itself cannot be made (command missing,
// time-out).
EndResult end_processes_named(const std::string& image_name);

// --- portable process rules (no OS calls) ------------------------------------

// The arguments a Windows program's C runtime makes of `text` when it follows the
// program name on the command line: blanks and tabs separate, double quotes group,
// 2n backslashes before a quote give n backslashes and the quote toggles grouping,
// 2n+1 give n backslashes and a literal quote, other backslashes are literal, and
// "" inside a group is a literal quote.
std::vector<std::string> split_windows_arguments(std::string_view text);

// `argument` written so that split_windows_arguments gives it back as one argument.
std::string quote_windows_argument(std::string_view argument);

// Image names in the output of `tasklist /FO CSV /NH`, one per line in order: the
// first column, trimmed, with its double quotes removed. Lines that name nothing
// are left out.
std::vector<std::string> parse_tasklist_image_names(std::string_view output);

// The processes in that output: each image name with the process id of the second
// column (0 when that is no number).
std::vector<RunningProcess> parse_tasklist_processes(std::string_view output);

// The detail reported for a failed `taskkill`: the error output when it is not
// empty, else the standard output; trimmed; its last line; "exit=<status>" when
// that leaves nothing.
std::string taskkill_failure_detail(std::string_view standard_output, std::string_view error_output, int exit_status);

}  // namespace tolvane::platform
