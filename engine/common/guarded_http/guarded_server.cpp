#include "engine/common/guarded_http/guarded_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/common/guarded_http/connection_threads.h"
#include "engine/common/guarded_http/header_wait.h"
#include "engine/common/guarded_http/paced_stream.h"

namespace quillora::common {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto LINGER = std::chrono::seconds(1);
constexpr std::size_t LINGER_BYTES = 256 * 1024;

// The methods whose requests the framework reads a body for.
bool carries_body(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// Answers a request that nobody read; answers false, as the request was not served. With linger,
// for a client that may still be sending: the sending side is closed first and what the client
// sends drained for a moment, so that closing does not reset the connection and lose the answer.
bool answer_unread(int sock, int status, std::string_view reason, bool linger) {
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                               "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(reason.size()) + "\r\n\r\n" + std::string(reason);
    ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (!linger) return false;
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + LINGER;
    char drained[16 * 1024];
    for (std::size_t total = 0; total < LINGER_BYTES;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd polled{sock, POLLIN, 0};
        if (left <= 0 || ::poll(&polled, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::recv(sock, drained, sizeof drained, MSG_DONTWAIT);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return false;
}

}  // namespace

GuardedServer::GuardedServer(const ServerLimits& limits)
    : max_header_bytes_(limits.max_header_bytes), connections_(limits.max_connections, limits.max_with_body) {
    // httplib owns and deletes the queue it is handed.
    new_task_queue = [] { return std::make_unique<ConnectionThreads>().release(); };
}

void GuardedServer::stop_and_shut_connections() {
    stop();
    connections_.close();
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    const bool served = serve(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

bool GuardedServer::serve(socket_t sock) {
    const auto place = connections_.admit(sock);
    if (!place) return answer_unread(sock, 503, "Service Unavailable", false);

    const HeaderWait wait = wait_for_header_block(sock, max_header_bytes_, Clock::now() + header_deadline_.load());
    switch (wait.outcome) {
    case HeaderBlock::Closed: return false;
    case HeaderBlock::TooLarge: return answer_unread(sock, 431, "Request Header Fields Too Large", true);
    case HeaderBlock::TimedOut: return answer_unread(sock, 408, "Request Timeout", true);
    case HeaderBlock::Complete: break;
    }
    if (svr_sock_ == INVALID_SOCKET) return false;  // stopped meanwhile
    if (!connections_.start_serving(*place, carries_body(wait.method)))
        return answer_unread(sock, 503, "Service Unavailable", true);

    // One request per connection: the checks above run once, before the request is read, and a
    // request refused before its body was read must not leave that body to pass for the next one.
    bool connection_closed = false;
    return httplib::detail::process_client_socket(
        sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
        [&](httplib::Stream& stream) {
            PacedStream paced(stream, body_grace_.load(), MIN_BODY_BYTES_PER_SECOND);
            return process_request(paced, true, connection_closed, nullptr);
        });
}

}  // namespace quillora::common
