/*
 * Runs an HTTP server that checks requests before routing them and can be stopped from another
 * thread. The constructor creates the data folders, installs the handlers and registers the
 * routes; bind() must then set the port before listen(), which blocks while serving. listen() and
 * stop() meet through serving_ and stopping_, both guarded by serving_mutex_.
 */
#include "backend/backend.h"

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>

#include "backend/backend_log.h"
#include "backend/request_gate.h"
#include "backend/routes.h"

namespace quillora::backend {

namespace {
std::filesystem::path created_folder(const std::filesystem::path& folder) {
    // A folder that exists already is no error; one that cannot be created throws and ends the
    // construction.
    std::filesystem::create_directories(folder);
    return folder;
}
}  // namespace

Backend::Backend(const std::filesystem::path& user_data_dir)
    : USER_DATA_DIR(user_data_dir),
      RECORDINGS_DIR(created_folder(user_data_dir / "recordings")),
      RECAPS_DIR(created_folder(user_data_dir / "recaps")) {
    server_.set_payload_max_length(MAX_CONTENT_LENGTH);
    // A restart may bind over connections still closing, but no second process may share the port
    // (the framework's default would let one).
    server_.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    server_.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Refused or unrouted uploads are answered before the client sends their body.
        if (_only_from_extension(req, res, port_)) return res.status;
        add_cross_origin_headers(req, res);
        return answer_without_route(req, res) ? res.status : 100;
    });
    // Repeats the checks because only requests with an "Expect: 100-continue" header reach the
    // handler above. port_ is read at each request, since bind() sets it after construction.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (_only_from_extension(req, res, port_)) return httplib::Server::HandlerResponse::Handled;
        add_cross_origin_headers(req, res);
        return answer_without_route(req, res) ? httplib::Server::HandlerResponse::Handled
                                              : httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
        backend_log.error("Exception on %s [%s]: %s", req.path.c_str(), req.method.c_str(), foundation::describe_exception(error).c_str());
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain; charset=utf-8");
    });
    register_routes(*this, server_);
}

Backend::~Backend() { stop(); }

int Backend::bind(int port) {
    // Port 0 asks for any free port; a given port that cannot be bound yields -1, which makes
    // listen() return false.
    const int bound = port == 0 ? server_.bind_to_any_port(HOST) : (server_.bind_to_port(HOST, port) ? port : -1);
    if (bound >= 0) server_.widen_listen_queue();
    port_ = bound;
    return bound;
}

bool Backend::listen() {
    {
        // Testing stopping_ and setting serving_ under one lock leaves no gap: either stop() came
        // first and nothing is served, or stop() sees serving_ and waits.
        std::lock_guard lock(serving_mutex_);
        if (stopping_ || port_ < 0) return false;
        serving_ = true;
    }
    const bool served = server_.listen_after_bind();
    {
        std::lock_guard lock(serving_mutex_);
        serving_ = false;
    }
    serving_changed_.notify_all();
    return served;
}

void Backend::stop() {
    std::unique_lock lock(serving_mutex_);
    stopping_ = true;
    std::optional<std::chrono::steady_clock::time_point> stop_sent;
    bool served_cut = false;
    // listen() may not have started its loop yet: stop the server once it runs.
    while (serving_) {
        if (!stop_sent && server_.is_running()) {
            server_.stop_and_shut_connections();
            stop_sent = std::chrono::steady_clock::now();
        }
        // The grace period counts from the moment the stop was sent, not from the entry into
        // stop(), and the cut is made once.
        if (stop_sent && !served_cut && std::chrono::steady_clock::now() - *stop_sent >= STOP_GRACE) {
            server_.cut_served_connections();
            served_cut = true;
        }
        // Waiting releases the mutex, which listen() needs to clear serving_. The 20 ms limit is
        // needed because neither the server starting to run nor the end of the grace period
        // notifies this condition.
        serving_changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

}  // namespace quillora::backend
