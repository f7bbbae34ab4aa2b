// The program's start with an engine that never answers, under Wine: a stand-in
// WebView2Loader.dll beside a copy of the program takes the engine's place.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/webview2_start.h"
#include "support/child_process_win32.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using shell::webview2::START_DEADLINE;

// One request the stand-in loader was given: user data folder, switches, target version.
struct EngineRequest {
    std::string folder, switches, version;
};

std::vector<EngineRequest> engine_requests(const std::filesystem::path& file) {
    std::vector<EngineRequest> requests;
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find('\t'), second = line.find('\t', first + 1);
        requests.push_back(
            {line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return requests;
}

std::string only_log(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        return read_file(entry.path());
    }
    return {};
}

TEST(EngineStart, AnEngineThatNeverAnswersFailsAtItsDeadlineAndTheFallbackGetsItsOwnProfile) {
    TempDir dir;
    const auto program_folder = dir / std::filesystem::path(u8"启动器");
    std::filesystem::create_directories(program_folder);
    std::filesystem::copy_file(platform::path_from_utf8(TOLVANE_LAUNCHER_PROGRAM),
                               program_folder / "tolvane-launcher.exe");
    std::filesystem::copy_file(platform::path_from_utf8(TOLVANE_STAND_IN_LOADER),
                               program_folder / "WebView2Loader.dll");

    const auto started = std::chrono::steady_clock::now();
    WindowsChild launcher(program_folder / "tolvane-launcher.exe", L"");
    // Without a deadline it would wait for ever; with one, each engine gets its time.
    ASSERT_TRUE(wait_until([&] { return !launcher.running(); }, 2 * START_DEADLINE + 60s)) << "still running";
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_NE(launcher.wait(), 0u);
    EXPECT_GE(elapsed, 2 * START_DEADLINE - 2s);

    // The same log texts as any other start failure, the timeout as the cause.
    const std::string log = only_log(program_folder / "logs");
    const std::string timeout = "WebView2 环境创建超时（" + std::to_string(START_DEADLINE.count()) + " 秒）";
    EXPECT_NE(log.find("Edge WebView2 启动失败，尝试关闭硬件加速的 WebView2 后端：" + timeout), std::string::npos)
        << log;
    EXPECT_NE(log.find("所有后端均启动失败：" + timeout), std::string::npos) << log;
    EXPECT_NE(log.find("请安装 Edge WebView2 Runtime 后重试"), std::string::npos) << log;
    // The first engine's browser still runs when the fallback starts: on its profile
    // the fallback's switches would be refused.
    EXPECT_EQ(log.find("0x8007139F"), std::string::npos) << log;

    const auto requests = engine_requests(program_folder / "stand-in-loader.txt");
    ASSERT_EQ(requests.size(), 2u);
    const auto [primary, fallback] = std::pair(requests[0], requests[1]);
    EXPECT_NE(primary.folder, fallback.folder);
    for (const auto& request : {primary, fallback}) {
        EXPECT_TRUE(std::filesystem::equivalent(platform::path_from_utf8(request.folder).parent_path(), program_folder))
            << request.folder;
    }
    EXPECT_EQ(fallback.switches, "--disable-gpu --disable-gpu-compositing");
    EXPECT_EQ(fallback.version, TOLVANE_SDK_TARGET_VERSION);
}

}  // namespace
}  // namespace tolvane::testing
