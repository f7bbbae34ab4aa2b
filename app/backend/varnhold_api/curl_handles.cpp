#include "backend/varnhold_api/curl_handles.h"

#include <climits>
#include <mutex>
#include <new>
#include <stdexcept>

namespace tolvane::curl {

void ensure_global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("libcurl 初始化失败");
        }
    });
}

void HeaderList::append(const std::string& line) {
    curl_slist* grown = curl_slist_append(_list.get(), line.c_str());
    if (!grown) {
        throw std::bad_alloc();
    }
    // On success curl_slist_append returns the same head it was given (or a new one for an empty list).
    _list.release();
    _list.reset(grown);
}

std::string escape(CURL* handle, const std::string& text) {
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        throw std::length_error("text too long to encode");
    }
    CurlText encoded(curl_easy_escape(handle, text.data(), static_cast<int>(text.size())));
    if (!encoded) {
        throw std::bad_alloc();
    }
    return std::string(encoded.get());
}

}  // namespace tolvane::curl
