/*
 * Checks which requests a running service turns away before a route sees them, judged by Origin,
 * by Host and by declared body size, and which answers the framework gives for unknown paths and
 * wrong methods. The fixture starts a new service for each test on a free port over its own
 * folder. Ordinary requests go through an httplib client; those with no Host, two Hosts or a body
 * that never comes go through raw_exchange, which returns what the service sent until it closed
 * the connection.
 */
#include <gtest/gtest.h>

#include "tests/backend/raw_http.h"
#include "tests/backend/running_service.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

using testing::raw_exchange;
using testing::RunningService;
using testing::TempDir;

class RequestGate : public ::testing::Test {
protected:
    // Declared before the service because members are destroyed in reverse: the service is stopped
    // and joined while its folder still exists.
    TempDir home;
    RunningService service{home / "Quillora"};
    std::string own_host() const { return "127.0.0.1:" + std::to_string(service.port); }
};

// A case that expects 403 is also tried on an unknown path and as a preflight.
struct OriginCase {
    const char* origin;  // nullptr: no Origin header
    int health_status;
};

TEST_F(RequestGate, OnlyLocalProgramsAndExtensionPagesReachTheRoutes) {
    // The scheme is compared as written: the lower-case prefix is enough even with no id after it,
    // while the upper-case spelling is refused. An empty Origin counts like a missing one, but the
    // text "null" is an origin like any other and gets 403.
    const OriginCase cases[] = {
        {nullptr, 200},
        {"", 200},
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", 200},
        {"chrome-extension://", 200},
        {"CHROME-EXTENSION://abcdefghijklmnop", 403},
        {"null", 403},
        {"https://example.com", 403},
        {"http://127.0.0.1:5000", 403},
        {"moz-extension://abc", 403},
    };
    auto client = service.client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin ? c.origin : "(no Origin)");
        httplib::Headers headers;
        if (c.origin) headers.emplace("Origin", c.origin);
        const auto res = client->Get("/health", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.health_status);
        if (c.health_status == 403) {
            EXPECT_EQ(res->body.find('{'), std::string::npos) << "a refusal carries no JSON";
            // Refused before any route: not on an unknown path, not on a preflight either.
            EXPECT_EQ(client->Get("/no-such-path", headers)->status, 403);
            headers.emplace("Access-Control-Request-Method", "POST");
            EXPECT_EQ(client->Options("/upload", headers)->status, 403);
        }
    }
}

TEST_F(RequestGate, OnlyTheServicesOwnHostNamesAreServed) {
    const std::string port = std::to_string(service.port);
    const std::pair<std::string, int> cases[] = {
        {"127.0.0.1:" + port, 200},     {"localhost:" + port, 200},  {"LocalHost:" + port, 200},
        {"127.0.0.1:" + std::to_string(service.port + 1), 403},      {"attacker.example:" + port, 403},
        {"127.0.0.1", 403},             {"localhost.attacker.example:" + port, 403},
    };
    auto client = service.client();
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE(host);
        const auto res = client->Get("/health", {{"Host", host}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, expected);
    }
    // HTTP/1.0 does not require a Host header, so this request is well formed and the expected
    // answer is 403, not 400.
    const std::string no_host = raw_exchange(service.port, "GET /health HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(no_host.starts_with("HTTP/1.1 403")) << no_host;
}

// HTTP/1.1 refuses any request with more than one Host, whichever comes first; an upload so before
// its body.
TEST_F(RequestGate, ARequestWithTwoHostsIsBad) {
    const std::string own = "Host: " + own_host() + "\r\n";
    // The last entry repeats the service's own name: the number of Host headers decides, not their
    // values.
    const std::string hosts[] = {own + "Host: attacker.example\r\n", "Host: attacker.example\r\n" + own, own + own};
    for (const std::string& two : hosts) {
        SCOPED_TRACE(two);
        for (const std::string& request : {"GET /health HTTP/1.1\r\n" + two + "\r\n",
                                           "POST /upload HTTP/1.1\r\n" + two +
                                               "Content-Type: multipart/form-data; boundary=x\r\n"
                                               "Content-Length: 1000000\r\nExpect: 100-continue\r\n\r\n"}) {
            const std::string answer = raw_exchange(service.port, request);
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer.substr(0, 200);
            // The upload asks for leave to send its body; an interim 100 would mean the service
            // had invited the body before judging the Hosts.
            EXPECT_EQ(answer.find("HTTP/1.1 100"), std::string::npos) << answer.substr(0, 200);
        }
    }
}

TEST_F(RequestGate, ExtensionPagesMayReadAnswersAndPreflightEveryRoute) {
    const std::string origin = "chrome-extension://abcdefghijklmnop";
    auto client = service.client();

    const auto res = client->Get("/status/unknown", {{"Origin", origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin) << "errors are readable too";

    for (const char* path : {"/upload", "/status/20250109_143000", "/recordings", "/reprocess", "/health"}) {
        SCOPED_TRACE(path);
        // POST is asked for even on /health, which answers a real POST with 405: a preflight's
        // answer does not depend on the methods of the route.
        const auto preflight = client->Options(path, {{"Origin", origin},
                                                      {"Access-Control-Request-Method", "POST"},
                                                      {"Access-Control-Request-Headers", "content-type"}});
        ASSERT_TRUE(preflight);
        EXPECT_EQ(preflight->status, 200);
        EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), origin);
        EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "content-type");
        EXPECT_FALSE(preflight->get_header_value("Access-Control-Allow-Methods").empty());
    }
    // No other origin is named as allowed.
    EXPECT_FALSE(client->Get("/health")->has_header("Access-Control-Allow-Origin"));
}

TEST_F(RequestGate, FrameworkAnswersUnknownPathsAndWrongMethods) {
    auto client = service.client();
    EXPECT_EQ(client->Get("/nothing-here")->status, 404);
    EXPECT_EQ(client->Get("/status/")->status, 404);
    // With neither Origin nor Access-Control-Request-Method this is no preflight, so it is routed
    // like any other request.
    EXPECT_EQ(client->Options("/nothing-here")->status, 404);
    EXPECT_EQ(client->Head("/health")->status, 200);

    const auto get_upload = client->Get("/upload");
    EXPECT_EQ(get_upload->status, 405);
    EXPECT_EQ(get_upload->get_header_value("Allow"), "OPTIONS, POST");
    EXPECT_EQ(client->Put("/upload", "x", "text/plain")->status, 405);
    EXPECT_EQ(client->Post("/health", "", "text/plain")->status, 405);
    EXPECT_EQ(client->Delete("/status/20250109_143000")->status, 405);
}

// Builds a head with no body, so that a test can declare a size without sending it. The Host has
// to be the service's own, or the answer would be 403 whatever the length.
std::string upload_head(int port, const std::string& content_length) {
    return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " + content_length + "\r\n\r\n";
}

TEST_F(RequestGate, BodiesAboveFourGibibytesAreRefusedWithoutBeingStored) {
    // 4 GiB is 4 * 1024^3 = 4294967296 bytes. One byte more is refused on the declared length
    // alone, as no body follows.
    const std::string over = raw_exchange(service.port, upload_head(service.port, "4294967297"));
    EXPECT_TRUE(over.starts_with("HTTP/1.1 413")) << over;

    // Exactly 4 GiB passes the limit; this one then ends early, which is a plain bad request.
    const std::string exact = raw_exchange(service.port, upload_head(service.port, "4294967296") + "--XyZ\r\n");
    EXPECT_TRUE(exact.starts_with("HTTP/1.1 400")) << exact;
    EXPECT_TRUE(std::filesystem::is_empty(service.backend.RECORDINGS_DIR));
}

}  // namespace
}  // namespace quillora::backend
