#include "backend/origin_guard.h"

namespace quillora::backend {

bool origin_allowed(std::string_view origin) {
    return origin.empty() || origin.starts_with(EXTENSION_ORIGIN_PREFIX);
}

bool cross_origin_allowed(std::string_view origin) {
    // ".*" matches any rest of a header value, so the rule is the prefix itself.
    return origin.starts_with(EXTENSION_ORIGIN_PREFIX);
}

}  // namespace quillora::backend
