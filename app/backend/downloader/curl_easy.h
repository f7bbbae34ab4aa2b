#pragma once
// Owning wrappers for libcurl handles, and the one place that turns libcurl's
// codes into user texts.

#include <string>

#include <curl/curl.h>

namespace tolvane {

// The user text for a failed transfer: a Chinese summary of the code, with
// libcurl's own detail in brackets.
std::string describe_curl_error(CURLcode code, const char* detail);

class CurlEasy {
public:
    CurlEasy();  // throws DownloadError when libcurl cannot make a handle
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return _handle; }

    template <typename T>
    void set(CURLoption option, T value) {
        check_option(curl_easy_setopt(_handle, option, value));
    }

    // Runs the transfer; the detail text of a failure is in error_detail().
    CURLcode perform() { return curl_easy_perform(_handle); }
    const char* error_detail() const { return _error_buffer; }

    long response_code() const;
    // The value of a header of the last response (after redirects), empty when absent.
    std::string last_response_header(const char* name) const;

private:
    static void check_option(CURLcode code);

    CURL* _handle;
    char _error_buffer[CURL_ERROR_SIZE] = {};
};

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    void append(const std::string& line);
    curl_slist* get() const { return _list; }

private:
    curl_slist* _list = nullptr;
};

}  // namespace tolvane
