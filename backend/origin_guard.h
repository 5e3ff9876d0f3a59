#pragma once

#include <string_view>

namespace quillora::backend {

// The prefix of every browser-extension page's origin.
inline constexpr std::string_view EXTENSION_ORIGIN_PREFIX = "chrome-extension://";

// Whether a request with this "Origin" header (empty when absent) may reach a route: local programs
// send none, extension pages send theirs; web pages and the opaque origin "null" are refused. The
// prefix is compared case-sensitively.
bool origin_allowed(std::string_view origin);

// The cross-origin rule: whether a page of this origin may read the answers (an origin matching
// "chrome-extension://.*").
bool cross_origin_allowed(std::string_view origin);

}  // namespace quillora::backend
