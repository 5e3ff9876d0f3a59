/*
 * Settles a request before a route handles it: one step checks Host and Origin, another answers
 * from the route table what needs no handler, and a third adds the cross-origin headers. The two
 * steps that return bool leave res untouched when they return false, so the request can go on.
 * After true the answer is complete and the request must not be handled further.
 */
#include "backend/request_gate.h"

#include <algorithm>

#include "backend/origin_guard.h"
#include "backend/route_table.h"
#include "engine/common/guarded_http/host_check.h"

namespace quillora::backend {

namespace {
void answer_plain(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}
}  // namespace

bool _only_from_extension(const httplib::Request& req, httplib::Response& res, int port) {
    if (const auto refusal = common::refuse_by_host(req, port)) {
        answer_plain(res, refusal->status, refusal->text);
        return true;
    }
    if (origin_allowed(req.get_header_value("Origin"))) return false;
    answer_plain(res, 403, "Forbidden");
    return true;
}

void add_cross_origin_headers(const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (!cross_origin_allowed(origin)) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    // The origin above is echoed from the request, so a cache must not reuse this answer for
    // another origin.
    res.set_header("Vary", "Origin");
}

bool answer_without_route(const httplib::Request& req, httplib::Response& res) {
    const auto methods = allowed_methods(req.path);
    if (methods.empty()) {
        answer_plain(res, 404, "Not Found");
        return true;
    }
    if (req.method == "OPTIONS") {
        res.status = 200;
        res.set_header("Allow", join_methods(methods));
        // An OPTIONS without Access-Control-Request-Method is no preflight and gets only Allow.
        if (cross_origin_allowed(req.get_header_value("Origin")) &&
            req.has_header("Access-Control-Request-Method")) {
            res.set_header("Access-Control-Allow-Methods", join_methods(methods));
            if (req.has_header("Access-Control-Request-Headers"))
                res.set_header("Access-Control-Allow-Headers", req.get_header_value("Access-Control-Request-Headers"));
        }
        return true;
    }
    // GET /upload ends here, with 405 and "Allow: OPTIONS, POST".
    if (std::find(methods.begin(), methods.end(), req.method) == methods.end()) {
        res.set_header("Allow", join_methods(methods));
        answer_plain(res, 405, "Method Not Allowed");
        return true;
    }
    return false;
}

}  // namespace quillora::backend
