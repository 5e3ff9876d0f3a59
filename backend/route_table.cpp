/*
 * Looks up which methods serve a path by matching it against compiled copies of the table's
 * patterns, and joins them for a header.
 */
#include "backend/route_table.h"

#include <regex>
#include <set>

namespace quillora::backend {

namespace {
const std::vector<std::regex>& route_patterns() {
    // Compiled on the first call and then shared; entry i must stay the pattern of ROUTE_TABLE[i].
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> compiled;
        for (const Route& route : ROUTE_TABLE) compiled.emplace_back(route.pattern);
        return compiled;
    }();
    return patterns;
}
}  // namespace

std::vector<std::string> allowed_methods(const std::string& path) {
    std::set<std::string> methods;
    for (std::size_t i = 0; i < std::size(ROUTE_TABLE); ++i) {
        if (!std::regex_match(path, route_patterns()[i])) continue;
        const std::string method = ROUTE_TABLE[i].method;
        methods.insert(method);
        if (method == "GET") methods.insert("HEAD");
        methods.insert("OPTIONS");
    }
    // The set has sorted them and dropped duplicates: "/health" gives GET, HEAD, OPTIONS.
    return {methods.begin(), methods.end()};
}

std::string join_methods(const std::vector<std::string>& methods) {
    std::string joined;
    for (const auto& method : methods) joined += (joined.empty() ? "" : ", ") + method;
    return joined;
}

}  // namespace quillora::backend
