#pragma once
// One transfer attempt of one task from one address into the task's download file.

#include <functional>
#include <optional>
#include <string>

#include "backend/common/curl.h"
#include "backend/downloader/download_task.h"

namespace tolvane {

inline constexpr const char* CANCELED_TEXT = "用户取消";

struct TransferLimits {
    long connect_timeout_s = 60;
    long stall_timeout_s = 60;  // no data for this long fails the attempt
    long max_redirects = 10;
};

enum class TransferOutcome { FINISHED, CANCELED };

struct TransferHooks {
    // Changes the task's status and tells the status callback; never throws.
    std::function<void(TaskStatus, const std::optional<std::string>&)> mark;
    // The progress callback; what it throws fails the attempt.
    std::function<void(long long downloaded, long long total)> report;
};

// Marks the task downloading, then fetches `url` into task.dest(), resuming from the
// bytes already there. Returns FINISHED or CANCELED (already marked canceled);
// throws DownloadError with the user's text on failure.
TransferOutcome transfer_one(DownloadTask& task, const std::string& url, const TransferLimits& limits,
                             const TransferHooks& hooks);

// The total of a "Content-Range" value: the whole number after its last "/", if any.
// The download engine's client options for one request to `url`: headers, user
// agent, redirects, certificate checks and the connect and stall time-outs. Every
// request the engine's rules govern goes out with them.
void apply_client_options(curl::Easy& curl, const std::string& url, const TransferLimits& limits,
                          const curl::HeaderList& headers);

std::optional<long long> content_range_total(const std::string& value);
// A "Content-Length" value as a whole number, if it is one.
std::optional<long long> parse_whole_number(const std::string& value);

}  // namespace tolvane
