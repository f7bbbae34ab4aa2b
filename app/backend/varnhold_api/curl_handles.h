#pragma once
// Owning wrappers for the libcurl handles the search client uses.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace tolvane::curl {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlFreeDeleter {
    void operator()(char* text) const { curl_free(text); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Share = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

// libcurl's process-wide set-up, done once before the first handle is made.
void ensure_global_init();

// A header list built line by line. Throws std::bad_alloc when libcurl cannot grow it.
class HeaderList {
public:
    void append(const std::string& line);
    const curl_slist* get() const { return _list.get(); }

private:
    Slist _list;
};

// `text` percent-encoded for a form body (every byte outside A-Z a-z 0-9 - . _ ~).
std::string escape(CURL* handle, const std::string& text);

}  // namespace tolvane::curl
