#include "app/page_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

#include "app/page_files.h"
#include "app/ui_strings_document.h"
#include "engine/common/guarded_http/guarded_server.h"
#include "engine/common/guarded_http/host_check.h"
#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"

namespace quillora::app {

namespace {

// The web view opens a few connections at a time; the page sends no bodies of its own.
constexpr common::ServerLimits PAGE_LIMITS{64, 4, 32 * 1024};
constexpr std::size_t MAX_PAGE_BODY_BYTES = 64 * 1024;

void answer_plain(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

PageServer::PageServer(const std::filesystem::path& folder, int preferred_port)
    : server_(std::make_shared<common::GuardedServer>(PAGE_LIMITS)) {
    // Address reuse only: with port sharing another program of this user could take part of the
    // connections on the same port.
    server_->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_payload_max_length(MAX_PAGE_BODY_BYTES);
    server_->set_mount_point("/", folder.string());
    serve_page_extras(*server_);
    if (server_->bind_to_port("127.0.0.1", preferred_port)) {
        port_ = preferred_port;
    } else {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("the page server found no free port on 127.0.0.1");
        foundation::_log.warning("Port %d is taken; the page is served on port %d", preferred_port, port_);
    }
    server_->widen_listen_queue();
    server_->set_pre_routing_handler(
        [port = port_, files = PageFiles(folder)](const httplib::Request& req, httplib::Response& res) {
            if (const auto refusal = common::refuse_by_host(req, port)) {
                answer_plain(res, refusal->status, refusal->text);
                return httplib::Server::HandlerResponse::Handled;
            }
            // What the mount point would send, it sends only when it is one of the page's files.
            if ((req.method == "GET" || req.method == "HEAD") && req.path != UI_STRINGS_PATH && !files.serves(req.path)) {
                answer_plain(res, 404, "Not Found");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    foundation::start_background_thread("page server", [server = server_] { server->listen_after_bind(); });
}

PageServer::~PageServer() { server_->stop_and_shut_connections(); }

std::string PageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace quillora::app
