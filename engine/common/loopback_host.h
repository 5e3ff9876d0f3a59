#pragma once

#include <string_view>

namespace quillora::common {

// Whether a request's "Host" header names our loopback server on this port: 127.0.0.1 or localhost
// (any letter case) with the port. Anything else (a missing header included) may be a web page
// that reaches the server by DNS rebinding.
bool host_allowed(std::string_view host, int port);

}  // namespace quillora::common
