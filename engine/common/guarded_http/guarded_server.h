#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "engine/common/guarded_http/connection_limit.h"
#include "engine/common/guarded_http/listen_queue.h"

namespace quillora::common {

// What a server holds at once; the defaults are those of the extension service.
struct ServerLimits {
    std::size_t max_connections = 256;
    std::size_t max_with_body = 16;  // connections whose request carries a body
    std::size_t max_header_bytes = 32 * 1024;
};

// httplib's server, held to what a hostile local client can make it do: at most max_connections
// connections at once (see ConnectionLimit), a request's header block within max_header_bytes
// (else 431) and within the header deadline (else 408), each counted before the framework reads a
// byte of the request, and a body that keeps coming (see PacedStream). One request per connection,
// each connection served on a thread of its own (ConnectionThreads).
class GuardedServer : public WideQueueServer {
public:
    static constexpr std::size_t MAX_CONNECTIONS = ServerLimits{}.max_connections;
    static constexpr std::size_t MAX_WITH_BODY = ServerLimits{}.max_with_body;
    static constexpr std::size_t MAX_HEADER_BYTES = ServerLimits{}.max_header_bytes;
    static constexpr std::chrono::milliseconds HEADER_DEADLINE = std::chrono::seconds(10);
    // A body gets this long, plus a second for every MIN_BODY_BYTES_PER_SECOND bytes that came.
    static constexpr std::chrono::milliseconds BODY_GRACE = std::chrono::seconds(30);
    static constexpr std::size_t MIN_BODY_BYTES_PER_SECOND = 64 * 1024;

    explicit GuardedServer(const ServerLimits& limits = ServerLimits());

    void set_header_deadline(std::chrono::milliseconds deadline) { header_deadline_ = deadline; }
    void set_body_grace(std::chrono::milliseconds grace) { body_grace_ = grace; }
    // Ends listening (as stop()) and shuts down the connections still waiting for their headers.
    void stop_and_shut_connections();
    // Cuts the connections still being served short (see ConnectionLimit::cut_served), so that no
    // slow body holds the stop.
    void cut_served_connections() { connections_.cut_served(); }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool serve(socket_t sock);

    const std::size_t max_header_bytes_;
    ConnectionLimit connections_;
    std::atomic<std::chrono::milliseconds> header_deadline_{HEADER_DEADLINE};
    std::atomic<std::chrono::milliseconds> body_grace_{BODY_GRACE};
};

}  // namespace quillora::common
