#pragma once
// Owning wrappers for libcurl handles, and the one place that turns libcurl's
// codes into user texts.

#include <memory>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

#include "common/c_handle.h"

namespace tolvane::curl {

// Both clients present themselves as a desktop browser.
inline constexpr const char* BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";
// The only schemes a request or a redirect may use.
inline constexpr const char* WEB_PROTOCOLS = "http,https";

// TLS options of every request. Windows' TLS (Schannel) fails a request whose
// certificate's revocation cannot be checked, which behind many proxies and
// filtered networks is every request; certificates are verified all the same.
#ifdef _WIN32
inline constexpr long TLS_OPTIONS = CURLSSLOPT_REVOKE_BEST_EFFORT;
#else
inline constexpr long TLS_OPTIONS = 0;
#endif

// A libcurl failure whose text is what the user sees.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user text for a failed libcurl call: a Chinese summary of the code, with
// libcurl's own detail (or, without one, its description of the code) in brackets.
std::string describe_error(CURLcode code, const char* detail = nullptr);

// libcurl's process-wide set-up, done once before the first handle is made. Throws Error.
void ensure_global_init();

// One easy handle with its own error buffer; options are checked as they are set.
class Easy {
public:
    Easy();  // throws Error
    ~Easy();
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    CURL* get() const { return _handle; }

    // Throws Error when libcurl refuses the option.
    template <typename T>
    void set(CURLoption option, T value) {
        check_option(curl_easy_setopt(_handle, option, value));
    }

    // What every request of ours asks for: http(s) only, redirects followed up to
    // `max_redirects`, certificates verified, no signals, and any content encoding
    // libcurl can decode. Throws Error.
    void set_web_defaults(long max_redirects);

    // Runs the transfer; describe() gives the user text of a failure.
    CURLcode perform() { return curl_easy_perform(_handle); }
    const char* error_detail() const { return _error_buffer; }
    std::string describe(CURLcode code) const { return describe_error(code, _error_buffer); }

    long response_code() const;
    // The value of a header of the last response (after redirects), empty when absent.
    std::string last_response_header(const char* name) const;

    // `text` percent-encoded for a form body (every byte outside A-Z a-z 0-9 - . _ ~).
    // Throws std::length_error or std::bad_alloc.
    std::string escape(const std::string& text) const;

private:
    static void check_option(CURLcode code);

    CURL* _handle;
    char _error_buffer[CURL_ERROR_SIZE] = {};
};

// A share handle; its owner sets what is shared and the locks around it.
class Share {
public:
    Share();  // throws Error
    CURLSH* get() const { return _handle.get(); }

private:
    CHandle<CURLSH, curl_share_cleanup> _handle;
};

// A header list built line by line.
class HeaderList {
public:
    void append(const std::string& line);  // throws Error when the list cannot grow
    curl_slist* get() const { return _list.get(); }

private:
    CHandle<curl_slist, curl_slist_free_all> _list;
};

}  // namespace tolvane::curl
