#pragma once
// Which addresses the window may show: the page's own origin and the blank pages.
// One rule and one address reader for every engine; no engine calls here.

#include <string>

namespace tolvane::shell {

// The scheme, host and port of an address with an authority, in lower case, with
// http(s)'s default port left out: "https://app.tolvane.invalid", "tolvane://app".
// Empty for an address without a host, with user information or a backslash in its
// authority, or with a malformed scheme.
std::string origin_of(const std::string& address);

// Whether the web view may go to `address` from a page of `page_origin`.
bool allows_navigation(const std::string& page_origin, const std::string& address);

}  // namespace tolvane::shell
