#pragma once

#include <httplib.h>

#include "backend/backend.h"

namespace quillora::backend {

// The service's routes (paths and methods in route_table.h).

// POST /upload: stores the multipart fields "file" (audio, required) and "video" (optional) and hands
// them to the application.
void upload(Backend& backend, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& content);
// GET /status/<ts>: the session's StatusRecord.
void status(Backend& backend, const httplib::Request& req, httplib::Response& res);
// GET /recordings: archived recordings without a recap.
void list_recordings(Backend& backend, const httplib::Request& req, httplib::Response& res);
// POST /reprocess {"ts"}: asks the application for the recap of an archived recording; a kept original
// of a failed upload conversion is converted again first (500 with the failure's text when it fails).
void reprocess(Backend& backend, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& content);
// GET /health: whether the service and the application are there.
void health(Backend& backend, const httplib::Request& req, httplib::Response& res);

// Registers the routes on server in the route table's order.
void register_routes(Backend& backend, httplib::Server& server);

}  // namespace quillora::backend
