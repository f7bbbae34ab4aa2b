/*
 * Owns libcurl's easy handles and header lists for the lifetime of a C++ object and turns failures
 * into DownloadError with a Chinese text. Library set-up happens once, before the first handle is
 * made. A CurlHeaderList handed to a handle must outlive the transfers that use it, because
 * libcurl stores only the pointer.
 */
#include "backend/downloader/curl_easy.h"

#include <mutex>

#include "backend/downloader/download_error.h"

namespace tolvane {
namespace {

struct CurlMessage {
    CURLcode code;
    const char* text;
};

constexpr CurlMessage CURL_MESSAGES[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "不支持的链接协议"},
    {CURLE_URL_MALFORMAT, "下载链接格式不正确"},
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
    {CURLE_WRITE_ERROR, "写入下载文件失败"},
    {CURLE_OUT_OF_MEMORY, "内存不足"},
};

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string describe_curl_error(CURLcode code, const char* detail) {
    std::string summary = "网络错误";
    for (const auto& message : CURL_MESSAGES) {
        if (message.code == code) {
            summary = message.text;
            break;
        }
    }
    // A null or empty detail falls back to libcurl's generic text for the code.
    const std::string why = (detail && *detail) ? detail : curl_easy_strerror(code);
    return summary + "（" + why + "）";
}

CurlEasy::CurlEasy() {
    global_init_once();
    _handle = curl_easy_init();
    if (!_handle) {
        throw DownloadError("无法创建网络连接");
    }
    // libcurl keeps this pointer into the object, one reason CurlEasy cannot be copied.
    curl_easy_setopt(_handle, CURLOPT_ERRORBUFFER, _error_buffer);
}

CurlEasy::~CurlEasy() {
    curl_easy_cleanup(_handle);
}

void CurlEasy::check_option(CURLcode code) {
    if (code != CURLE_OK) {
        throw DownloadError(describe_curl_error(code, nullptr));
    }
}

long CurlEasy::response_code() const {
    // Stays 0 when no response has arrived.
    long code = 0;
    curl_easy_getinfo(_handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string CurlEasy::last_response_header(const char* name) const {
    curl_header* header = nullptr;
    // Index 0 takes the first header of that name, and -1 the last request of a redirect chain.
    if (curl_easy_header(_handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) {
        return {};
    }
    return header->value ? header->value : "";
}

CurlHeaderList::~CurlHeaderList() {
    curl_slist_free_all(_list);
}

void CurlHeaderList::append(const std::string& line) {
    // A failed append returns null and leaves the old list intact, so _list is overwritten only on
    // success and the destructor can still free it.
    curl_slist* grown = curl_slist_append(_list, line.c_str());
    if (!grown) {
        throw DownloadError("内存不足");
    }
    _list = grown;
}

}  // namespace tolvane
