/*
 * Connects the route table's patterns to handlers that share one Backend, so that status, for
 * instance, reads the store reprocess writes to, and holds the short handlers, which answer from
 * that state as JSON.
 */
#include "backend/routes.h"

#include "backend/json_answer.h"
#include "backend/recordings_list.h"
#include "backend/route_table.h"

namespace quillora::backend {

void status(Backend& backend, const httplib::Request& req, httplib::Response& res) {
    // matches[1] is the segment that STATUS_ROUTE's pattern captures: "/status/abc" looks up
    // "abc".
    const auto record = backend.status.find(req.matches[1]);
    if (!record) return answer_error(res, 404, "sessione sconosciuta");
    answer_json(res, 200, to_json(*record));
}

void list_recordings(Backend& backend, const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, recordings_awaiting_recap(backend.RECORDINGS_DIR, backend.RECAPS_DIR));
}

void health(Backend& backend, const httplib::Request&, httplib::Response& res) {
    // "it" stays the answer when no callback is set, or when it throws or returns an empty text.
    std::string language = "it";
    if (const auto get_language = backend.get_language.get()) {
        try {
            if (std::string answer = (*get_language)(); !answer.empty()) language = std::move(answer);
        } catch (...) {
            // The health answer never fails because of the application.
        }
    }
    answer_json(res, 200, {{"status", "ok"}, {"app", backend.on_recording.is_set()}, {"language", language}});
}

// The handlers hold a reference to backend, so it must outlive their use by server.
void register_routes(Backend& backend, httplib::Server& server) {
    // Taking a ContentReader leaves the body to the handler, so an upload can be written out as it
    // arrives.
    server.Post(UPLOAD_ROUTE.pattern, [&backend](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& content) {
        upload(backend, req, res, content);
    });
    server.Get(STATUS_ROUTE.pattern, [&backend](const httplib::Request& req, httplib::Response& res) {
        status(backend, req, res);
    });
    server.Get(RECORDINGS_ROUTE.pattern, [&backend](const httplib::Request& req, httplib::Response& res) {
        list_recordings(backend, req, res);
    });
    server.Post(REPROCESS_ROUTE.pattern, [&backend](const httplib::Request& req, httplib::Response& res,
                                                    const httplib::ContentReader& content) {
        reprocess(backend, req, res, content);
    });
    server.Get(HEALTH_ROUTE.pattern, [&backend](const httplib::Request& req, httplib::Response& res) {
        health(backend, req, res);
    });
}

}  // namespace quillora::backend
