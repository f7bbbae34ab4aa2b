#include "end_to_end/packaged_launcher.h"

#include <stdexcept>

#include "platform/platform.h"
#include "support/wait_until.h"

namespace tolvane::testing {
namespace {

constexpr const wchar_t* PACKAGE_VARIABLE = L"TOLVANE_WINDOWS_PACKAGE";
constexpr const wchar_t* ENGINE_VARIABLE = L"TOLVANE_STAND_IN_ENGINE";
constexpr const wchar_t* PORT_VARIABLE = L"TOLVANE_STAND_IN_ENGINE_PORT";

// Empty when the variable is unset or does not fit: for a value of 4096 characters the system
// returns the size it needs, 4097, which fails the length check. The longest value returned has
// 4095 characters.
std::wstring environment(const wchar_t* name) {
    wchar_t value[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
    return length > 0 && length < std::size(value) ? std::wstring(value, length) : std::wstring();
}

}  // namespace

std::filesystem::path package_folder() {
    return environment(PACKAGE_VARIABLE);
}

TasklistOnPath::TasklistOnPath() {
    std::filesystem::copy_file(platform::path_from_utf8(TOLVANE_TEST_BIN_DIR) / "tasklist_standin.exe",
                               _dir / "tasklist.exe");
    // The call returns the length without the terminator, so the resize cuts the buffer to the
    // text itself, or to nothing when PATH is unset.
    std::wstring path(32767, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    // The folder goes in front, so that a search along PATH meets this tasklist.exe before one in
    // a later folder.
    _path = std::make_unique<ScopedEnvironment>(L"PATH", _dir.path().native() + L";" + path);
}

PackagedLauncher::PackagedLauncher(const Json& config) {
    const std::filesystem::path package = package_folder();
    const std::filesystem::path engine = environment(ENGINE_VARIABLE);
    if (package.empty() || engine.empty()) {
        throw std::runtime_error("TOLVANE_WINDOWS_PACKAGE and TOLVANE_STAND_IN_ENGINE name the package and engine");
    }
    // A Chinese folder name, as the user's desktop may have.
    _folder = _dir / std::filesystem::path(u8"托尔瓦内 启动器");
    std::filesystem::copy(package, _folder, std::filesystem::copy_options::recursive);
    // Without overwriting, the copy would fail on a package that already holds a file of this
    // name.
    std::filesystem::copy_file(engine, _folder / "WebView2Loader.dll",
                               std::filesystem::copy_options::overwrite_existing);
    // A null config leaves the copied package as it came.
    if (!config.is_null()) {
        write_file(_folder / "config.json", config.dump(2));
    }

    // Set before the program is created, because a process gets its environment at creation.
    ScopedEnvironment port(PORT_VARIABLE, std::to_wstring(_engine.port()));
    _program = std::make_unique<WindowsChild>(_folder / "tolvane-launcher.exe", L"");
    if (!_engine.accept()) {
        throw std::runtime_error("the program never started its engine");
    }
    const auto navigated = _engine.wait_for(event_named("navigate"));
    if (!navigated) {
        throw std::runtime_error("the shell never opened its page");
    }
    _page_address = navigated->at("uri").get<std::string>();
    // Loaded, and told so: from here on the page's calls are answered.
    const auto ready = _engine.wait_for([](const Json& event) {
        return event.value("event", "") == "execute_script" &&
               event.value("script", "").find("kel:api-ready") != std::string::npos;
    });
    if (!ready) {
        throw std::runtime_error("the page never loaded");
    }
}

PackagedLauncher::~PackagedLauncher() {
    if (_program) {
        _program->terminate();
    }
}

std::string PackagedLauncher::page_origin() const {
    const size_t path = _page_address.find('/', _page_address.find("://") + 3);
    return _page_address.substr(0, path);
}

// Returns without waiting, so a test can work a dialog that the call opens before it asks for the
// reply. The call travels as JSON text inside the JSON message, hence the two dumps.
std::uint64_t PackagedLauncher::post_call(const std::string& method, const Json& args) {
    const std::uint64_t id = ++_next_call;
    const Json call = {{"method", method}, {"args", args}};
    post_raw(Json({{"kind", "call"}, {"id", id}, {"call", call.dump()}}).dump());
    return id;
}

void PackagedLauncher::post_raw(const std::string& text, const std::optional<std::string>& source) {
    const Json delivered =
        _engine.command("post_message", {{"message", text}, {"source", source.value_or(_page_address)}});
    if (!delivered.value("delivered", false)) {
        throw std::runtime_error("the page could not post " + text);
    }
}

void PackagedLauncher::drop_files(const std::vector<std::filesystem::path>& files) {
    Json paths = Json::array();
    for (const auto& file : files) {
        paths.push_back(platform::path_to_utf8(file));
    }
    const Json delivered = _engine.command(
        "post_message", {{"message", R"({"kind":"drop"})"}, {"source", _page_address}, {"files", paths}});
    if (!delivered.value("delivered", false)) {
        throw std::runtime_error("the page could not drop its files");
    }
}

namespace {

// The answer is JSON text in the message's envelope, so it is parsed in two steps. Parsing does
// not throw here: a posted message that is not JSON is passed over like one with another id.
std::optional<Json> posted_reply(const Json& event, std::uint64_t id) {
    if (event.value("event", "") != "posted") {
        return std::nullopt;
    }
    const Json reply = Json::parse(event.value("message", ""), nullptr, false);
    if (!reply.is_object() || reply.value("id", std::uint64_t{0}) != id) {
        return std::nullopt;
    }
    return Json::parse(reply.value("envelope", ""), nullptr, false);
}

}  // namespace

Json PackagedLauncher::reply(std::uint64_t id, std::chrono::milliseconds limit) {
    const auto found = _engine.wait_for([id](const Json& event) { return posted_reply(event, id).has_value(); }, limit);
    if (!found) {
        throw std::runtime_error("no reply to call " + std::to_string(id));
    }
    return *posted_reply(*found, id);
}

// Counts what has arrived so far and does not wait.
size_t PackagedLauncher::reply_count(std::uint64_t id) const {
    size_t count = 0;
    for (const Json& event : _engine.events()) {
        count += posted_reply(event, id).has_value() ? 1 : 0;
    }
    return count;
}

Json PackagedLauncher::call(const std::string& method, const Json& args, std::chrono::milliseconds limit) {
    return reply(post_call(method, args), limit);
}

Json PackagedLauncher::window() {
    return _engine.command("window");
}

// A missing logs folder gives an empty text, since the error code keeps the iterator from
// throwing.
std::string PackagedLauncher::log() const {
    std::string text;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(_folder / "logs", ignored)) {
        text += read_file(entry.path());
    }
    return text;
}

// Reads the logs afresh at each try, so text written before this call counts too.
bool PackagedLauncher::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
    return wait_until([&] { return log().find(text) != std::string::npos; }, limit);
}

std::string PackagedLauncher::config_text() const {
    return read_file(_folder / "config.json");
}

bool PackagedLauncher::wait_for_exit(std::chrono::milliseconds limit) {
    return wait_until([&] { return !_program->running(); }, limit);
}

}  // namespace tolvane::testing
