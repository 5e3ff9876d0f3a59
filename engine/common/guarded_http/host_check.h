#pragma once

#include <httplib.h>

#include <optional>

namespace quillora::common {

// How one of our loopback servers refuses a request by its Host header.
struct HostRefusal {
    int status;
    const char* text;
};

// None when the request names this server, on this port, as its one Host (loopback_host.h). 400
// "Bad Request" when it carries more than one Host header, which HTTP/1.1 refuses outright: a proxy
// or a check may each read another of them. 403 "Forbidden" when its Host is missing or names
// anything else, as a web page reaching the server by DNS rebinding does.
std::optional<HostRefusal> refuse_by_host(const httplib::Request& req, int port);

}  // namespace quillora::common
