// Calls from the page with any method name and any JSON arguments, in the form the
// page sends them: [{"method": ..., "args": [...]}, ...]. The bridge answers or
// rejects each call, never crashes, and every page event it sends carries JSON.
//
// The run stays inside a scratch folder: it is the working folder while the calls
// run, paths that the page may set are moved below it, downloads and searches go to
// a closed port on this machine, and the calls that start processes or open the
// browser are left out.
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "backend/bridge/bridge.h"
#include "backend/bridge/page_api.h"
#include "backend/config/config.h"
#include "backend/downloader/post_download.h"
#include "fuzz_check.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace {

using tolvane::Json;
using tolvane::fuzzing::check;
namespace fs = std::filesystem;

constexpr const char* CLOSED_PORT_ROOT = "http://127.0.0.1:1";
constexpr size_t MAX_CALLS = 16;

// Calls with effects outside the scratch folder: game processes, the browser, the
// file manager, the desktop's trash, and the game download into the folder that
// holds the install folder.
const std::set<std::string> LEFT_OUT = {"launch_game",          "kill_game",      "open_url", "install_game",
                                        "open_resource_folder", "remove_resource"};

std::string percent_encoded(const std::string& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// A path the page chose, moved below `scratch`.
std::string inside(const fs::path& scratch, const std::string& chosen) {
    return (scratch / tolvane::confined_member_path(chosen)).string();
}

// The arguments with every address and path they set moved to where the run may go.
Json confined(const std::string& method, Json args, const fs::path& scratch) {
    if (!args.is_array()) {
        return args;
    }
    if (method == "download_resource" && args.size() >= 3 && args[2].is_string() &&
        !args[2].get<std::string>().empty()) {
        args[2] = std::string(CLOSED_PORT_ROOT) + "/" + percent_encoded(args[2].get<std::string>());
    }
    if (method == "update_config" && !args.empty() && args[0].is_object()) {
        Json& updates = args[0];
        if (updates.contains("game_install_path") && updates["game_install_path"].is_string()) {
            updates["game_install_path"] = inside(scratch / "game", updates["game_install_path"].get<std::string>());
        }
        if (updates.contains("appearance") && updates["appearance"].is_object()) {
            Json& appearance = updates["appearance"];
            if (appearance.contains("background_image") && appearance["background_image"].is_string()) {
                appearance["background_image"] =
                    inside(scratch / "pictures", appearance["background_image"].get<std::string>());
            }
        }
    }
    return args;
}

// The JSON inside a page-event script: window.dispatchEvent(new CustomEvent('name', {detail:JSON}));
void check_event(const std::string& script) {
    static constexpr std::string_view OPEN = "{detail:";
    static constexpr std::string_view CLOSE = "}));";
    const size_t start = script.find(OPEN);
    check(start != std::string::npos && script.ends_with(CLOSE), "an odd page-event script: " + script);
    const size_t from = start + OPEN.size();
    const std::string payload = script.substr(from, script.size() - CLOSE.size() - from);
    check(Json::accept(payload), "a page event's detail is not JSON: " + payload);
}

void run_calls(const Json& calls, const fs::path& scratch) {
    auto config = std::make_shared<tolvane::Config>(scratch / "config.json");
    config->set("game_install_path", (scratch / "game").string());
    config->set("resource_site_url", CLOSED_PORT_ROOT);
    auto window = std::make_shared<tolvane::testing::FakeWindow>();
    {
        tolvane::Bridge bridge(config, scratch);
        tolvane::attach_window(bridge, window);
        size_t made = 0;
        for (const Json& call : calls) {
            if (!call.is_object() || !call.contains("method") || !call["method"].is_string() ||
                !call.contains("args") || made++ == MAX_CALLS) {
                continue;
            }
            const std::string method = call["method"].get<std::string>();
            if (LEFT_OUT.contains(method)) {
                continue;
            }
            try {
                const Json result = tolvane::call_page_method(bridge, method, confined(method, call["args"], scratch));
                result.dump(-1, ' ', false, Json::error_handler_t::replace);
            } catch (...) {
                // A rejected call: the shell hands its message to the page.
            }
        }
    }  // downloads end with the bridge
    for (const auto& script : window->scripts()) {
        check_event(script);
    }
}

// Runs the calls with `folder` as the working folder, and goes back afterwards.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : _previous(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(_previous); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path _previous;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Json calls = Json::parse(tolvane::fuzzing::as_text(data, size), nullptr, false);
    if (!calls.is_array()) {
        return 0;
    }
    static const tolvane::testing::TempDir folder;
    const fs::path scratch = folder / "run";
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::create_directories(scratch);
    const WorkingFolder working(scratch);
    run_calls(calls, scratch);
    return 0;
}
