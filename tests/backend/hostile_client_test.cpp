#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/common/guarded_http/guarded_server.h"
#include "tests/backend/media.h"
#include "tests/backend/raw_http.h"
#include "tests/backend/running_service.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

using namespace std::chrono_literals;
using common::GuardedServer;
using testing::RunningService;
using testing::TempDir;

// Whether the service has closed the connection (and sent nothing before).
bool closed_by_service(int sock) {
    pollfd polled{sock, POLLIN, 0};
    char byte;
    return ::poll(&polled, 1, 0) == 1 && ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Everything the service sends on a connection until it closes it.
std::string answer_on(int sock) {
    const timeval limit{60, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    return answer;
}

class HostileClient : public ::testing::Test {
protected:
    TempDir home;
    RunningService service{home / "Quillora"};
    const std::string request_line = "GET /health HTTP/1.1\r\n";
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(service.port) + "\r\n"; }

    void expect_health_answers() {
        const auto res = service.client()->Get("/health");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }
};

// The cap is 32 KiB of header block: sizes are written out here, not taken from the constant under test.
TEST_F(HostileClient, HeadersBeyondTheCapAreRefusedBeforeTheyAreRead) {
    const auto headers_of = [&](std::size_t bytes) {
        std::string block = request_line + host() + "Connection: close\r\n";
        const std::string line = "X-Padding: " + std::string(1000, 'p') + "\r\n";
        while (block.size() + line.size() + 2 <= bytes) block += line;
        return block;
    };
    const std::string within = testing::raw_exchange(service.port, headers_of(30 * 1024) + "\r\n");
    EXPECT_TRUE(within.starts_with("HTTP/1.1 200 OK\r\n")) << within.substr(0, 200);
    const std::string answer = testing::raw_exchange(service.port, headers_of(64 * 1024));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << answer.substr(0, 200);
    expect_health_answers();
}

TEST_F(HostileClient, HeadersThatDoNotComeWithinTheDeadlineAreRefused) {
    constexpr auto DEADLINE = 1s;
    service.backend.set_header_deadline(DEADLINE);
    for (const bool trickling : {false, true}) {
        SCOPED_TRACE(trickling ? "a byte every 50 ms" : "silent after the first header");
        common::UniqueFd sock = testing::connect_and_send(service.port, request_line + host());
        ASSERT_TRUE(sock);
        std::atomic<bool> answered{false};
        std::thread trickle([&] {
            // Keeps sending well past the deadline, as long as the service takes it.
            for (int i = 0; trickling && !answered && i < 400; ++i) {
                if (::send(sock.get(), "X", 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(50ms);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = answer_on(sock.get());
        answered = true;
        trickle.join();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
        // The clock starts at the accept, a little before ours; twice the deadline leaves room for a busy machine.
        EXPECT_GT(waited, DEADLINE - 200ms);
        EXPECT_LT(waited, 2 * DEADLINE);
    }
    expect_health_answers();
}

TEST_F(HostileClient, SlowClientsBeyondTheBoundMakeRoomAndHealthKeepsAnswering) {
    constexpr std::size_t BEYOND = 64;
    std::vector<common::UniqueFd> slow;
    for (std::size_t i = 0; i < GuardedServer::MAX_CONNECTIONS + BEYOND; ++i) {
        slow.push_back(testing::connect_and_send(service.port, request_line));
        ASSERT_TRUE(slow.back()) << "connection " << i;
    }
    expect_health_answers();

    // The service dropped the clients that had waited longest, at least one for each beyond the bound.
    std::size_t dropped = 0;
    testing::eventually([&] {
        dropped = 0;
        for (const auto& sock : slow) dropped += closed_by_service(sock.get());
        return dropped >= BEYOND;
    }, 5s, 10ms);
    EXPECT_GE(dropped, BEYOND);
    EXPECT_TRUE(closed_by_service(slow.front().get()));
    EXPECT_FALSE(closed_by_service(slow.back().get()));
}

TEST_F(HostileClient, SlowUploadsAreServedOnlySoManyAtOnce) {
    const std::string upload = "POST /upload HTTP/1.1\r\n" + host() +
                               "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 1000000\r\n\r\n--XyZ\r\n";
    std::vector<common::UniqueFd> uploads;
    for (std::size_t i = 0; i < GuardedServer::MAX_WITH_BODY + 1; ++i) {
        uploads.push_back(testing::connect_and_send(service.port, upload));
        ASSERT_TRUE(uploads.back());
    }
    // Exactly one is turned away, at once; the others wait for their bodies.
    std::vector<pollfd> polled;
    for (const auto& sock : uploads) polled.push_back({sock.get(), POLLIN, 0});
    ASSERT_EQ(::poll(polled.data(), polled.size(), 4000), 1);
    for (const auto& p : polled) {
        if (!p.revents) continue;
        EXPECT_TRUE(answer_on(p.fd).starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
    }
    expect_health_answers();
}

// 17 uploads sending a few bytes every 3 s once held every body slot: real uploads got 503 for as
// long as they lasted.
TEST_F(HostileClient, TricklingBodiesAreCutSoRealUploadsGetServed) {
    service.backend.set_body_grace(1s);
    const std::string upload = "POST /upload HTTP/1.1\r\n" + host() +
                               "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 1000000\r\n\r\n--XyZ\r\n";
    constexpr int TRICKLERS = 17;
    std::vector<common::UniqueFd> uploads;
    for (int i = 0; i < TRICKLERS; ++i) {
        uploads.push_back(testing::connect_and_send(service.port, upload));
        ASSERT_TRUE(uploads.back());
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> tricklers;
    for (const auto& sock : uploads)
        tricklers.emplace_back([&done, fd = sock.get()] {
            // A few bytes every 3 s, for at most two minutes: well within each read's time limit.
            for (int i = 0; i < 40 && !done; ++i) {
                std::this_thread::sleep_for(3s);
                if (::send(fd, "abcd", 4, MSG_NOSIGNAL) != 4) break;
            }
        });
    // Every trickler gets its answer: the one beyond the slots at once, the others once cut short.
    std::vector<std::string> answers;
    for (const auto& sock : uploads) answers.push_back(answer_on(sock.get()).substr(0, 40));
    done = true;
    for (auto& t : tricklers) t.join();
    int turned_away = 0, cut = 0;
    for (const auto& answer : answers) {
        turned_away += answer.starts_with("HTTP/1.1 503 ");
        cut += answer.starts_with("HTTP/1.1 400 ");
    }
    EXPECT_EQ(turned_away, 1) << ::testing::PrintToString(answers);
    EXPECT_EQ(cut, TRICKLERS - 1) << ::testing::PrintToString(answers);

    const std::string audio = testing::opus_webm(home / "audio.webm");
    const auto res = service.client()->Post("/upload", {{"file", audio, "audio.webm", "audio/webm"}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << res->body;
}

}  // namespace
}  // namespace quillora::backend
