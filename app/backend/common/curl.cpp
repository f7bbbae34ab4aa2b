/*
 * Wraps libcurl's C handles in owning objects and turns its error codes into texts for the user.
 * Making an Easy or a Share first runs the process-wide set-up, then creates the handle, and
 * throws if either step fails. An Easy also holds the buffer libcurl writes error details to,
 * which describe_error prefers over the generic description of a code.
 */
#include "backend/common/curl.h"

#include <climits>
#include <mutex>
#include <new>

namespace tolvane::curl {
namespace {

struct CodeText {
    CURLcode code;
    const char* text;
};

constexpr CodeText CODE_TEXTS[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "不支持的链接协议"},
    {CURLE_URL_MALFORMAT, "链接格式不正确"},
    {CURLE_COULDNT_RESOLVE_PROXY, "无法解析代理服务器地址"},
    {CURLE_COULDNT_RESOLVE_HOST, "无法解析服务器地址"},
    {CURLE_COULDNT_CONNECT, "无法连接服务器"},
    {CURLE_OPERATION_TIMEDOUT, "连接超时"},
    {CURLE_TOO_MANY_REDIRECTS, "重定向次数过多"},
    {CURLE_PEER_FAILED_VERIFICATION, "服务器证书校验失败"},
    {CURLE_SSL_CACERT_BADFILE, "服务器证书校验失败"},
    {CURLE_SSL_CONNECT_ERROR, "安全连接失败"},
    {CURLE_PARTIAL_FILE, "连接中断，数据不完整"},
    {CURLE_RECV_ERROR, "接收数据失败"},
    {CURLE_SEND_ERROR, "发送请求失败"},
    {CURLE_GOT_NOTHING, "服务器未返回任何数据"},
    {CURLE_BAD_CONTENT_ENCODING, "无法解码服务器返回的内容"},
    {CURLE_WRITE_ERROR, "写入接收到的数据失败"},
    {CURLE_OUT_OF_MEMORY, "内存不足"},
};
constexpr const char* OTHER_CODE_TEXT = "网络错误";

}  // namespace

std::string describe_error(CURLcode code, const char* detail) {
    std::string summary = OTHER_CODE_TEXT;
    for (const auto& known : CODE_TEXTS) {
        if (known.code == code) {
            summary = known.text;
            break;
        }
    }
    // An error buffer that libcurl left untouched is an empty string, not null, so both are tested
    // before falling back to the generic description.
    const std::string why = (detail && *detail) ? detail : curl_easy_strerror(code);
    return summary + "（" + why + "）";
}

void ensure_global_init() {
    static std::once_flag once;
    // A failed set-up leaves the flag unset, so the next handle tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("libcurl 初始化失败");
        }
    });
}

Easy::Easy() {
    ensure_global_init();
    _handle = curl_easy_init();
    if (!_handle) {
        throw Error("无法创建网络连接");
    }
    // libcurl keeps this pointer and writes into the object itself, so an Easy must stay at one
    // address; its deleted copy operations ensure that.
    curl_easy_setopt(_handle, CURLOPT_ERRORBUFFER, _error_buffer);
}

Easy::~Easy() {
    curl_easy_cleanup(_handle);
}

// Numeric values must be passed as long, hence the L suffixes: curl_easy_setopt is variadic, and
// set() forwards the type it is given unchanged.
void Easy::set_web_defaults(long max_redirects) {
    set(CURLOPT_PROTOCOLS_STR, WEB_PROTOCOLS);
    set(CURLOPT_REDIR_PROTOCOLS_STR, WEB_PROTOCOLS);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSL_OPTIONS, TLS_OPTIONS);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ACCEPT_ENCODING, "");
}

void Easy::check_option(CURLcode code) {
    if (code != CURLE_OK) {
        throw Error(describe_error(code));
    }
}

long Easy::response_code() const {
    // Stays 0 when no response has been received, for example after a failed connection.
    long code = 0;
    curl_easy_getinfo(_handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string Easy::last_response_header(const char* name) const {
    curl_header* header = nullptr;
    // Index 0 picks the first header of that name, and -1 the last request of a redirect chain.
    // CURLH_HEADER leaves out trailers and headers of interim 1xx responses.
    if (curl_easy_header(_handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) {
        return {};
    }
    return header->value ? header->value : "";
}

std::string Easy::escape(const std::string& text) const {
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        throw std::length_error("text too long to encode");
    }
    // libcurl takes the length as an int, hence the limit above. A length of 0 makes it call
    // strlen, which still gives an empty result because data() is null-terminated.
    const CHandle<char, curl_free> encoded(curl_easy_escape(_handle, text.data(), static_cast<int>(text.size())));
    if (!encoded) {
        throw std::bad_alloc();
    }
    return std::string(encoded.get());
}

Share::Share() {
    ensure_global_init();
    _handle.reset(curl_share_init());
    if (!_handle) {
        throw Error("libcurl 共享句柄创建失败");
    }
}

void HeaderList::append(const std::string& line) {
    curl_slist* grown = curl_slist_append(_list.get(), line.c_str());
    // Nothing has been released yet, so after a failure the lines appended earlier are still owned
    // by _list.
    if (!grown) {
        throw Error("内存不足");
    }
    // On success curl_slist_append returns the head it was given (or a new one for an empty list).
    _list.release();
    _list.reset(grown);
}

}  // namespace tolvane::curl
