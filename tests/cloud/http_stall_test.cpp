#include <gtest/gtest.h>

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/common/http_client.h"
#include "engine/common/unique_fd.h"

namespace quillora::common {
namespace {

using namespace std::chrono_literals;

// The WebDAV copy waits on a silent server only as long as its stall limit, however long the
// whole exchange may take.
TEST(HttpStallLimit, SilentServerEndsTheWaitAsATimeOut) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);  // connections complete but are never answered
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    HttpRequest request;
    request.method = "PUT";
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    request.body = "data";
    request.total_timeout = 0ms;
    request.stall_timeout = 1s;

    auto started = std::chrono::steady_clock::now();
    try {
        send_http_request(request);
        ADD_FAILURE() << "the request got an answer";
    } catch (const HttpTransportError& e) {
        EXPECT_TRUE(e.timed_out()) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace quillora::common
