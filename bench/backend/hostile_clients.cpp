/*
 * Puts a running service on the loopback address under two kinds of connection load and measures
 * whether it still answers. Each case opens its connections first, then polls /health from the
 * calling thread while the load is in place, and last prints the figures and gives a verdict. The
 * slow case keeps its sockets open in a vector until it returns; the flood case gives each
 * connection its own thread, and those threads share one deadline and two atomic counters with the
 * caller. Sockets are owned by UniqueFd throughout, so leaving a scope early needs no cleanup
 * code.
 */
#include "bench/backend/hostile_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "engine/common/guarded_http/guarded_server.h"
#include "bench/backend/service_figures.h"
#include "engine/common/unique_fd.h"

namespace quillora::bench {

namespace {

using Clock = std::chrono::steady_clock;
using common::UniqueFd;

// Gives back an empty UniqueFd when the connection fails, so callers test the result before using
// it.
UniqueFd connect_to(int port) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return sock;
}

// Asks without waiting: poll has a zero timeout, and the peek leaves any byte in the socket. A
// readable socket that yields 0 (end of stream) or an error counts as closed; a quiet one, or one
// with unread bytes, counts as open.
bool closed_by_service(int sock) {
    pollfd polled{sock, POLLIN, 0};
    char byte;
    return ::poll(&polled, 1, 0) == 1 && ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}


// Polls /health one request after the other until `until` says stop, watching the service's
// memory; prints the figures and answers whether every poll was answered 200.
struct HealthWatch {
    HealthWatch(int port, int service_pid) : port(port), service_pid(service_pid) {}
    int port;
    int service_pid;
    std::vector<double> ms;
    long failed = 0;
    long peak_kib = 0;

    template <typename Until>
    void run(Until until) {
        httplib::Client client("127.0.0.1", port);
        // With these limits a service that stops answering shows up as failed polls instead of
        // hanging the bench.
        client.set_connection_timeout(30, 0);
        client.set_read_timeout(30, 0);
        // The condition comes after the poll, so there is at least one latency to report even if
        // the time is already up.
        do {
            const auto start = Clock::now();
            const auto res = client.Get("/health");
            // Recorded before the answer is checked, so failed polls and their waiting time are
            // part of the percentiles.
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!res || res->status != 200) ++failed;
            // A vanished process reads as -1, which the maximum ignores; the last real peak stays.
            peak_kib = std::max(peak_kib, resident_kib(service_pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (!until());
    }
    bool report() const {
        std::printf("  /health: %zu polls, %ld failed; latency p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", ms.size(), failed,
                    percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
        std::printf("  service resident memory peak %.1f MB\n", peak_kib / 1024.0);
        return failed == 0;
    }
};

}  // namespace

bool run_slow_clients(int port, int service_pid, int clients) {
    std::printf("slow clients: %d connections that never finish their headers\n", clients);
    // Read before the first connection is opened, or the idle figure would already include the
    // load.
    const long idle_kib = resident_kib(service_pid);
    std::vector<UniqueFd> slow;
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        UniqueFd sock = connect_to(port);
        // The 22 bytes are the request line with its line end; the empty line that would end the
        // headers is never sent. MSG_NOSIGNAL turns a write to a closed connection into an error
        // instead of a signal that would kill the bench. Stopping early leaves `slow` short, which
        // makes the final answer false.
        if (!sock || ::send(sock.get(), "GET /health HTTP/1.1\r\n", 22, MSG_NOSIGNAL) != 22) break;
        slow.push_back(std::move(sock));
    }
    std::printf("  %zu connected in %.2f s\n", slow.size(), std::chrono::duration<double>(Clock::now() - start).count());

    HealthWatch health(port, service_pid);
    // 200 polls with a 10 ms pause after each hold the connections for at least 2 s.
    health.run([polls = 0]() mutable { return ++polls >= 200; });
    const auto held = std::count_if(slow.begin(), slow.end(), [](const UniqueFd& s) { return !closed_by_service(s.get()); });
    std::printf("  connections held by the service: %ld of %zu (the rest dropped to make room)\n", static_cast<long>(held),
                slow.size());
    std::printf("  service resident memory idle %.1f MB\n", idle_kib / 1024.0);
    // report() stands on the left so that its figures are printed even when too few clients
    // connected.
    return health.report() && slow.size() == static_cast<std::size_t>(clients);
}

bool run_header_flood(int port, int service_pid, int clients, int seconds) {
    std::printf("header flood: %d connections sending header lines without end for %d s\n", clients, seconds);
    // One deadline for the flooders and the watch, so /health is polled for as long as the flood
    // lasts.
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::atomic<long> refused{0}, sent_kib{0};
    std::vector<std::thread> flooders;
    for (int i = 0; i < clients; ++i)
        flooders.emplace_back([&] {
            // Each added line is 101 bytes, so the buffer ends at 22 + 649 * 101 = 65571 bytes.
            // Skipping the first 22 leaves header lines only, which can be sent again and again.
            std::string lines = "GET /health HTTP/1.1\r\n";
            while (lines.size() < 64 * 1024) lines += "X-Flood: " + std::string(90, 'f') + "\r\n";
            while (Clock::now() < until) {
                UniqueFd sock = connect_to(port);
                if (!sock) continue;
                // Without a send limit a flooder could block for good on a service that has
                // stopped reading, and the join below would never return.
                const timeval limit{1, 0};
                ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                long sent = 0;
                // The request line once, then header lines for as long as the service takes them.
                for (std::string_view chunk = lines; Clock::now() < until; chunk = std::string_view(lines).substr(22)) {
                    const ssize_t n = ::send(sock.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += n;
                }
                sent_kib += sent / 1024;
                // At most 63 bytes are read into 64 zeroed ones, so the text is always terminated.
                char answer[64] = {};
                if (::recv(sock.get(), answer, sizeof answer - 1, MSG_DONTWAIT) > 0 &&
                    std::string(answer).starts_with("HTTP/1.1 431"))
                    ++refused;
            }
        });
    HealthWatch health(port, service_pid);
    health.run([&] { return Clock::now() >= until; });
    // The threads use this function's locals by reference, so they must end before it returns; the
    // counters are also final only after this.
    for (auto& t : flooders) t.join();
    std::printf("  431 answers seen by the flooders: %ld; header bytes they pushed into their sockets: %.1f MB "
                "(the service looks at %zu KiB of each connection at most)\n",
                refused.load(), sent_kib.load() / 1024.0, common::GuardedServer::MAX_HEADER_BYTES / 1024);
    return health.report();
}

}  // namespace quillora::bench
