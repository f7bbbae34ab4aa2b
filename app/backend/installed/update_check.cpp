/*
 * Finds out whether installed downloads have changed on the site, without fetching them. For each
 * site record, check_updates asks the given search for the post's present address and the given
 * probe for the server's headers, and judge_update weighs both against what was recorded at
 * install. Worker threads share the records under one deadline, and a failure becomes the error
 * text of its own record. probe_download is the network side: it asks with HEAD and falls back to
 * a one-byte GET.
 */
#include "backend/installed/update_check.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "backend/common/curl.h"
#include "backend/common/text.h"
#include "backend/downloader/download_record.h"
#include "backend/downloader/http_transfer.h"

namespace tolvane {
namespace {

constexpr const char* TIMED_OUT = "检查更新超时";
constexpr const char* NOT_CHECKED = "检查更新超时，未能检查";
constexpr const char* WEB_PAGE = "下载地址返回了网页（可能需要登录），无法判断是否有更新";
constexpr const char* NOTHING_TO_COMPARE = "下载地址没有给出可比较的文件信息";

enum class Method { HEAD, GET_FIRST_BYTE };

// Nothing of the body is kept: the first piece ends the transfer.
size_t refuse_body(char*, size_t, size_t, void*) {
    return 0;
}

bool is_web_page(const std::string& content_type) {
    const std::string type = to_lower_ascii(trim_whitespace(content_type));
    return type.starts_with("text/html") || type.starts_with("application/xhtml");
}

// Carries the transfer code and HTTP status beside the answer, because probe_download needs them
// to decide on the second request.
struct Asked {
    CURLcode code = CURLE_OK;
    long status = 0;
    ProbeAnswer answer;
};

// Makes one request and reads only its headers. On return, a code of CURLE_OK means the server
// replied, even with an error status; answer.ok is set only for a status below 400 that is not a
// web page.
Asked ask(const std::string& url, const TransferLimits& limits, Deadline deadline, Method method) {
    Asked asked;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This must come before the timeout is set: libcurl takes a timeout of 0 as no limit at all.
    // Less than a millisecond left is cut to 0 and ends here too.
    if (left.count() <= 0) {
        asked.code = CURLE_OPERATION_TIMEDOUT;
        asked.answer.error = TIMED_OUT;
        return asked;
    }
    const long engine_bound_ms = (limits.connect_timeout_s + limits.stall_timeout_s) * 1000;
    curl::Easy curl;
    curl::HeaderList headers;
    // Asks for the file uncompressed, so that the length and ETag describe the file itself and can
    // be compared with the record.
    headers.append("Accept-Encoding: identity");
    if (method == Method::GET_FIRST_BYTE) {
        headers.append("Range: bytes=0-0");
    }
    apply_client_options(curl, url, limits, headers);
    // The tighter bound wins: with limits of 10 s and 20 s and 12 s left to the deadline, the
    // request gets 12000 ms, not 30000.
    curl.set(CURLOPT_TIMEOUT_MS, std::min<long>(engine_bound_ms, static_cast<long>(left.count())));
    if (method == Method::HEAD) {
        curl.set(CURLOPT_NOBODY, 1L);
    } else {
        curl.set(CURLOPT_WRITEFUNCTION, &refuse_body);
    }
    asked.code = curl.perform();
    asked.status = curl.response_code();
    // A write error with a status is the expected end of the GET: refuse_body stopped the body
    // after the headers had arrived. It is reset to CURLE_OK below.
    if (asked.code != CURLE_OK && !(asked.code == CURLE_WRITE_ERROR && asked.status > 0)) {
        asked.answer.error = asked.code == CURLE_OPERATION_TIMEDOUT ? std::string(TIMED_OUT)
                                                                    : "无法访问下载地址：" + curl.describe(asked.code);
        return asked;
    }
    asked.code = CURLE_OK;
    if (asked.status >= 400) {
        asked.answer.error = "下载地址返回错误状态 HTTP " + std::to_string(asked.status);
        return asked;
    }
    // A login page often comes with status 200, and its headers would otherwise be compared as if
    // they were the file's. Lower-casing and matching the start accepts "Text/HTML;
    // charset=utf-8".
    if (is_web_page(curl.last_response_header("Content-Type"))) {
        asked.answer.error = WEB_PAGE;
        return asked;
    }
    ProbeAnswer& answer = asked.answer;
    answer.ok = true;
    answer.etag = trim_whitespace(curl.last_response_header("ETag"));
    answer.last_modified = trim_whitespace(curl.last_response_header("Last-Modified"));
    // In a 206 reply Content-Length counts only the part sent. For "bytes 0-0/1234" it is 1, while
    // the file's size is the 1234 in Content-Range.
    answer.length = asked.status == 206 ? content_range_total(curl.last_response_header("Content-Range"))
                                        : parse_whole_number(curl.last_response_header("Content-Length"));
    return asked;
}

}  // namespace

// Only an HTTP error status leads to the second request; a timeout or failed connection is
// returned as it is. Both requests share the deadline, so the GET gets what HEAD left over.
ProbeAnswer probe_download(const std::string& url, const TransferLimits& limits, Deadline deadline) {
    try {
        Asked head = ask(url, limits, deadline, Method::HEAD);
        // Some servers refuse HEAD or answer it wrongly; the first byte tells the same.
        if (head.code == CURLE_OK && head.status >= 400) {
            return ask(url, limits, deadline, Method::GET_FIRST_BYTE).answer;
        }
        return head.answer;
    } catch (const std::exception& error) {
        ProbeAnswer failed;
        failed.error = std::string("无法检查更新：") + error.what();
        return failed;
    }
}

// Matches on the exact post address, as a title search may return other posts. An item with the
// right post but no usable download address is passed over, and the search goes on.
std::optional<std::string> site_download_address(const Json& items, const std::string& bbsurl) {
    if (!items.is_array() || bbsurl.empty()) {
        return std::nullopt;
    }
    for (const Json& item : items) {
        if (!item.is_object()) {
            continue;
        }
        const auto post = item.find("bbsurl");
        const auto address = item.find("downurl");
        if (post != item.end() && post->is_string() && post->get<std::string>() == bbsurl && address != item.end() &&
            address->is_string() && !address->get<std::string>().empty()) {
            return address->get<std::string>();
        }
    }
    return std::nullopt;
}

// The order decides. A new address on the site means an update even when the probe failed; only
// then does a probe error count. After that one differing value is enough, and "current" needs at
// least one value known on both sides.
UpdateVerdict judge_update(const ResourceRecord& record, const std::optional<std::string>& site_downurl,
                           const ProbeAnswer& probe) {
    UpdateVerdict verdict;
    verdict.downurl = record.downurl;
    if (site_downurl && *site_downurl != record.downurl) {
        verdict.update = UPDATE_AVAILABLE;
        verdict.downurl = *site_downurl;
        return verdict;
    }
    if (!probe.ok) {
        verdict.error = probe.error;
        return verdict;
    }
    const auto differs = [](const std::string& recorded, const std::string& served) {
        return !recorded.empty() && !served.empty() && recorded != served;
    };
    // A recorded length of 0 means unknown and is not compared: 1000 against 1200 is an update, 0
    // against 1200 says nothing.
    const bool length_differs = record.length > 0 && probe.length && *probe.length != record.length;
    if (differs(strong_etag(record.etag), strong_etag(probe.etag)) ||
        differs(record.last_modified, probe.last_modified) || length_differs) {
        verdict.update = UPDATE_AVAILABLE;
        return verdict;
    }
    const bool comparable = (!strong_etag(record.etag).empty() && !strong_etag(probe.etag).empty()) ||
                            (!record.last_modified.empty() && !probe.last_modified.empty()) ||
                            (record.length > 0 && probe.length);
    if (!comparable) {
        verdict.error = NOTHING_TO_COMPARE;
        return verdict;
    }
    verdict.update = UPDATE_CURRENT;
    return verdict;
}

std::map<std::string, UpdateVerdict> check_updates(const KindRecords& records, const SiteSearch& search,
                                                   const DownloadProbe& probe, const CheckLimits& limits) {
    const Deadline deadline = std::chrono::steady_clock::now() + limits.budget;
    std::vector<std::pair<std::string, ResourceRecord>> work;
    for (const auto& [name, record] : records) {
        if (record.origin == ORIGIN_SITE) {
            work.emplace_back(name, record);
        }
    }
    // Sized before the threads start and not resized, so each worker can write its own slot
    // without a lock.
    std::vector<UpdateVerdict> verdicts(work.size());
    std::atomic<std::size_t> next{0};
    const auto look_at = [&](const ResourceRecord& record) {
        UpdateVerdict verdict;
        // Starts no record within the reserve before the deadline, because the search is not told
        // the deadline. With a reserve of 10 s, records still waiting in the last 10 s get
        // NOT_CHECKED.
        if (std::chrono::steady_clock::now() + limits.search_reserve > deadline) {
            verdict.error = NOT_CHECKED;
            return verdict;
        }
        std::optional<std::string> site_downurl;
        if (!record.title.empty() && !record.bbsurl.empty()) {
            try {
                site_downurl = site_download_address(search(record.title), record.bbsurl);
            } catch (...) {
                // The search is one way of telling; the address itself is the other.
            }
        }
        return judge_update(record, site_downurl, probe(record.downurl, deadline));
    };
    const auto worker = [&] {
        // The atomic counter hands each index to one worker, so quick threads take over more of
        // the list.
        for (std::size_t index = next++; index < work.size(); index = next++) {
            try {
                verdicts[index] = look_at(work[index].second);
            } catch (const std::exception& error) {
                // An exception leaving a thread's function would end the program, so it is turned
                // into this record's error.
                verdicts[index].error = std::string("无法检查更新：") + error.what();
            }
        }
    };
    std::vector<std::thread> workers;
    // A parallel setting of 0 still gives one thread, 8 with three records gives three, and no
    // records gives none.
    const std::size_t count = std::min(std::max<std::size_t>(limits.parallel, 1), work.size());
    for (std::size_t i = 0; i < count; ++i) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads share the work
        }
    }
    // When not even one thread could be started, the calling thread does the work itself.
    if (workers.empty() && !work.empty()) {
        worker();
    }
    for (auto& thread : workers) {
        // The workers use this function's locals by reference, and their verdicts are complete
        // only after the join.
        thread.join();
    }
    std::map<std::string, UpdateVerdict> results;
    for (std::size_t i = 0; i < work.size(); ++i) {
        results[work[i].first] = std::move(verdicts[i]);
    }
    return results;
}

// The new address in downurl is left out; an absent error is written as null, so the key is there
// either way.
Json verdict_to_json(const UpdateVerdict& verdict) {
    Json value = Json::object();
    value["update"] = verdict.update;
    value["error"] = verdict.error ? Json(*verdict.error) : Json(nullptr);
    return value;
}

}  // namespace tolvane
