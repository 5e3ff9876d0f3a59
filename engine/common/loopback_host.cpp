/*
 * Matches a Host value against two fixed names, taking the port off the end first.
 */
#include "engine/common/loopback_host.h"

#include <string>

namespace quillora::common {

namespace {
// Folds only ASCII letters, whatever the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
}  // namespace

bool host_allowed(std::string_view host, int port) {
    const std::string port_suffix = ":" + std::to_string(port);
    // For port 8080, "localhost:8080" leaves "localhost"; "localhost" alone and "localhost:18080"
    // fail, as the colon is part of the suffix.
    if (!host.ends_with(port_suffix)) return false;
    const std::string_view name = host.substr(0, host.size() - port_suffix.size());
    return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

}  // namespace quillora::common
