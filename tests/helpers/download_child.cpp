// Downloads one address into one file, as the launcher does, until it ends or is
// killed (tests kill it at random moments). With a third argument it then unpacks
// the download into that folder, as the game archive is. A failure's text goes to
// standard error.
#include <chrono>
#include <cstdio>
#include <thread>

#include "backend/downloader/download_manager.h"
#include "platform/platform.h"
#include "support/helper_process.h"

int main(int argc, char** argv) {
    const auto arguments = tolvane::testing::helper_arguments(argc, argv);
    if (arguments.size() != 2 && arguments.size() != 3) {
        return 2;
    }
    tolvane::DownloadManager manager{[](const std::string&, long long, long long) {},
                                     [](const std::string&, const std::string&, const std::optional<std::string>&) {}};
    tolvane::SubmitOptions options;
    if (arguments.size() == 3) {
        options.extract_to = tolvane::platform::path_from_utf8(arguments[2]);
    }
    const auto task = manager.submit("child", arguments[0], tolvane::platform::path_from_utf8(arguments[1]), options);
    while (tolvane::is_active(task->status())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (task->status() != tolvane::TaskStatus::COMPLETED) {
        std::fprintf(stderr, "%s\n", task->error().value_or("").c_str());
        return 1;
    }
    return 0;
}
