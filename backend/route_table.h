#pragma once

#include <string>
#include <vector>

namespace quillora::backend {

// One route of the service: the method it answers and the pattern its whole path must match.
struct Route {
    const char* method;
    const char* pattern;
};

// The routes, in the order they are registered.
inline constexpr Route UPLOAD_ROUTE{"POST", "/upload"};
inline constexpr Route STATUS_ROUTE{"GET", "/status/([^/]+)"};
inline constexpr Route RECORDINGS_ROUTE{"GET", "/recordings"};
inline constexpr Route REPROCESS_ROUTE{"POST", "/reprocess"};
inline constexpr Route HEALTH_ROUTE{"GET", "/health"};
inline constexpr Route ROUTE_TABLE[] = {UPLOAD_ROUTE, STATUS_ROUTE, RECORDINGS_ROUTE, REPROCESS_ROUTE,
                                        HEALTH_ROUTE};

// The methods a path may be asked with, sorted (a GET route also answers HEAD, and a served path
// answers OPTIONS), or none when no route serves the path.
std::vector<std::string> allowed_methods(const std::string& path);

// The methods as an "Allow" header lists them: "GET, HEAD, OPTIONS".
std::string join_methods(const std::vector<std::string>& methods);

}  // namespace quillora::backend
