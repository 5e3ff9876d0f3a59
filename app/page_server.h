#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quillora::common {
class GuardedServer;
}

namespace quillora::app {

// The page's fixed port, so that the page keeps its origin and web storage from one start to the next.
inline constexpr int PAGE_PORT = 42001;

// Serves the files of a folder over HTTP on 127.0.0.1, on a background thread, for the life of the
// process. It takes PAGE_PORT, or a free loopback port of its own when PAGE_PORT is taken, so the
// window never opens a page that another program serves. Guarded as the extension service is
// (common::GuardedServer: connections held, header block size and deadline), it answers only
// requests that name it as their one Host (127.0.0.1 or localhost with its port; else 403, and 400
// for more than one Host: common::refuse_by_host) and sends
// only the folder's own regular files (PageFiles; else 404).
class PageServer {
public:
    // Binds the port and starts serving. Throws std::runtime_error when no port can be bound.
    explicit PageServer(const std::filesystem::path& folder, int preferred_port = PAGE_PORT);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return port_; }
    std::string origin() const;  // "http://127.0.0.1:<port>"

private:
    std::shared_ptr<common::GuardedServer> server_;  // shared with the serving thread
    int port_ = 0;
};

}  // namespace quillora::app
