#include "app/page_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

#include "app/ui_strings_document.h"
#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"

namespace quillora::app {

PageServer::PageServer(const std::filesystem::path& folder, int preferred_port)
    : server_(std::make_shared<httplib::Server>()) {
    // Address reuse only: with port sharing another program of this user could take part of the
    // connections on the same port.
    server_->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_mount_point("/", folder.string());
    serve_page_extras(*server_);
    if (server_->bind_to_port("127.0.0.1", preferred_port)) {
        port_ = preferred_port;
    } else {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("the page server found no free port on 127.0.0.1");
        foundation::_log.warning("Port %d is taken; the page is served on port %d", preferred_port, port_);
    }
    foundation::start_background_thread("page server", [server = server_] { server->listen_after_bind(); });
}

PageServer::~PageServer() { server_->stop(); }

std::string PageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace quillora::app
