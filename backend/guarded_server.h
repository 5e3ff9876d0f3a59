#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "backend/connection_limit.h"
#include "backend/listen_queue.h"

namespace quillora::backend {

// httplib's server, held to what a hostile local client can make it do: at most MAX_CONNECTIONS
// connections at once (see ConnectionLimit), a request's header block within MAX_HEADER_BYTES
// (else 431) and within the header deadline (else 408), each counted before the framework reads a
// byte of the request. One request per connection.
class GuardedServer : public WideQueueServer {
public:
    static constexpr std::size_t MAX_CONNECTIONS = 256;
    static constexpr std::size_t MAX_WITH_BODY = 16;
    static constexpr std::size_t MAX_HEADER_BYTES = 32 * 1024;
    static constexpr std::chrono::milliseconds HEADER_DEADLINE = std::chrono::seconds(10);

    void set_header_deadline(std::chrono::milliseconds deadline) { header_deadline_ = deadline; }
    // Ends listening (as stop()) and shuts down the connections still waiting for their headers.
    void stop_and_shut_connections();
    // Cuts the connections still being served short (see ConnectionLimit::cut_served), so that no
    // slow body holds the stop.
    void cut_served_connections() { connections_.cut_served(); }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool serve(socket_t sock);

    ConnectionLimit connections_{MAX_CONNECTIONS, MAX_WITH_BODY};
    std::atomic<std::chrono::milliseconds> header_deadline_{HEADER_DEADLINE};
};

}  // namespace quillora::backend
