/*
 * Reduces addresses to a comparable origin and allows a navigation only when both origins match.
 * An address it cannot read yields an empty origin, which matches nothing.
 */
#include "shell/page_navigation.h"

#include <algorithm>

#include "backend/common/text.h"

namespace tolvane::shell {
namespace {

bool is_scheme(const std::string& scheme) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    return !scheme.empty() && scheme.front() >= 'a' && scheme.front() <= 'z' &&
           std::all_of(scheme.begin(), scheme.end(), allowed);
}

std::string without_default_port(const std::string& scheme, std::string authority) {
    const std::string default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
    // The strict size test keeps an authority that is nothing but ":443" from becoming empty.
    if (!default_port.empty() && authority.size() > default_port.size() && authority.ends_with(default_port)) {
        authority.erase(authority.size() - default_port.size());
    }
    return authority;
}

}  // namespace

std::string origin_of(const std::string& address) {
    const size_t scheme_end = address.find("://");
    if (scheme_end == std::string::npos) {
        return {};
    }
    const std::string scheme = to_lower_ascii(address.substr(0, scheme_end));
    if (!is_scheme(scheme)) {
        return {};
    }
    const size_t host_start = scheme_end + 3;
    const size_t host_end = std::min(address.find_first_of("/?#", host_start), address.size());
    const std::string authority = to_lower_ascii(address.substr(host_start, host_end - host_start));
    if (authority.empty() || authority.find_first_of("@\\") != std::string::npos) {
        return {};  // user information or a backslash hides where an address really goes
    }
    return scheme + "://" + without_default_port(scheme, authority);
}

bool allows_navigation(const std::string& page_origin, const std::string& address) {
    if (address == "about:blank" || address == "about:srcdoc") {
        return true;
    }
    // Without the empty check, a page with an unreadable address could go to any other unreadable
    // address, since both origins would be "".
    return !page_origin.empty() && origin_of(address) == page_origin;
}

}  // namespace tolvane::shell
