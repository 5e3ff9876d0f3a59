/*
 * Checks the number of Host headers before the value, since get_header_value reads just one of
 * them and would hide a second.
 */
#include "engine/common/guarded_http/host_check.h"

#include "engine/common/loopback_host.h"

namespace quillora::common {

std::optional<HostRefusal> refuse_by_host(const httplib::Request& req, int port) {
    if (req.get_header_value_count("Host") > 1) return HostRefusal{400, "Bad Request"};
    if (!host_allowed(req.get_header_value("Host"), port)) return HostRefusal{403, "Forbidden"};
    return std::nullopt;
}

}  // namespace quillora::common
