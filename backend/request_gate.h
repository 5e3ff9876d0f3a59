#pragma once

#include <httplib.h>

namespace quillora::backend {

// What runs before every request, whatever its path and method.

// The origin guard, with the Host check before it: ends a request from a foreign origin, or one
// that names another host than this service, with a bare 403, and one with more than one Host with a
// bare 400 (common::refuse_by_host). True when it ended the request.
bool _only_from_extension(const httplib::Request& req, httplib::Response& res, int port);

// The cross-origin answer headers for an extension page (every answer, errors included).
void add_cross_origin_headers(const httplib::Request& req, httplib::Response& res);

// The answers no route gives: OPTIONS on a served path (the preflight), 404 for a path no route
// serves, 405 for a method its route does not answer. True when it answered; the body of such a
// request is then left unread.
bool answer_without_route(const httplib::Request& req, httplib::Response& res);

}  // namespace quillora::backend
