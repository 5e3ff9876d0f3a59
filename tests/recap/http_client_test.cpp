// The libcurl wrapper against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "engine/common/http_client.h"
#include "engine/foundation/threads.h"
#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

// Sends requests through send_http_request to a small HTTP server on this machine and checks both
// ends: what the handler received and what the caller got back. The server binds a free port
// first, then listens on its own thread, and the constructor returns once it is running. A test
// registers its handlers before it sends, and handlers store what they saw in locals of the test,
// which are read after the answer has arrived. Stopping has to come before the join, or the thread
// would never end.
class LoopbackServer {
public:
    LoopbackServer() {
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot listen on loopback");
        thread_ = std::thread([this] { foundation::run_guarded("test-http", [this] { server.listen_after_bind(); }); });
        // A stop sent before the listener runs is lost, and the join would then wait forever.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        server.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
};

// GoogleTest builds a new fixture for each test, so handlers, port and files are not shared
// between tests.
class HttpClientTest : public ::testing::Test {
protected:
    // The product's own limit is ten minutes; a server that never answers must fail the test sooner.
    static HttpRequest bounded() {
        HttpRequest request;
        request.total_timeout = std::chrono::seconds(60);
        return request;
    }

    LoopbackServer http;
    testing::TempDir dir;
};

// The file must go out with its length announced up front. An absent Transfer-Encoding header
// shows that the body was not sent in chunks of unknown total.
TEST_F(HttpClientTest, PutStreamsAFileWithItsLengthAndBasicAuth) {
    std::string seen_body, seen_length, seen_encoding, seen_auth;
    http.server.Put("/dav/file.txt", [&](const httplib::Request& req, httplib::Response& res) {
        seen_body = req.body;
        seen_length = req.get_header_value("Content-Length");
        seen_encoding = req.get_header_value("Transfer-Encoding");
        seen_auth = req.get_header_value("Authorization");
        res.status = 201;
    });
    const std::string content(300000, 'q');
    // The unnamed stream is closed at the end of this statement, so the whole file is on disk
    // before the request reads it.
    std::ofstream(dir / "file.txt", std::ios::binary) << content;

    HttpRequest request = bounded();
    request.method = "PUT";
    request.url = http.url("/dav/file.txt");
    request.body_file = dir / "file.txt";
    request.username = "anna";
    request.password = "s3cret";
    HttpResponse response = send_http_request(request);

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.effective_method, "PUT");
    EXPECT_EQ(seen_body, content);
    EXPECT_EQ(seen_length, "300000");
    EXPECT_EQ(seen_encoding, "");
    // Basic authentication is the Base64 form of user name, colon and password: here 11 bytes,
    // which become 16 characters with one padding sign.
    EXPECT_EQ(seen_auth, "Basic YW5uYTpzM2NyZXQ=");
}

// A 303 tells the client to fetch the new address with GET. The final status is 200 although
// nothing was stored, so a caller that uploads has to look at the effective method as well as the
// status.
TEST_F(HttpClientTest, AnsweringRequestAfterARedirectIsReported) {
    http.server.Put("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 303); });
    http.server.Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
    std::ofstream(dir / "up.txt") << "data";
    HttpRequest request = bounded();
    request.method = "PUT";
    request.url = http.url("/old");
    request.body_file = dir / "up.txt";
    request.follow_redirects = true;
    HttpResponse response = send_http_request(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.effective_method, "GET");  // a PUT that ended as a GET is no upload
    EXPECT_EQ(response.effective_url, http.url("/new"));
}

// A 404 comes back as a normal response with its body; exceptions are kept for exchanges that gave
// no usable answer. Callers must therefore check the status themselves.
TEST_F(HttpClientTest, AnyStatusIsAnAnswerAndCustomMethodsGoOutByName) {
    std::string seen_method;
    http.server.Delete("/x", [&](const httplib::Request& req, httplib::Response& res) {
        seen_method = req.method;
        res.status = 404;
        res.set_content("nothing here", "text/plain");
    });
    HttpRequest request = bounded();
    request.method = "DELETE";
    request.url = http.url("/x");
    HttpResponse response = send_http_request(request);
    EXPECT_EQ(seen_method, "DELETE");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "nothing here");
}

TEST_F(HttpClientTest, MultipartFieldsArriveInOrderWithTheFileStreamed) {
    std::vector<std::string> names;
    std::string file_name, file_type, file_body;
    http.server.Post("/form", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
        // The first callback runs at the start of a part and the second with its data, possibly in
        // several pieces. That is why the data is appended, and why the last name in the list
        // tells which part it belongs to. Returning true lets the reading go on.
        read([&](const httplib::MultipartFormData& part) {
                 names.push_back(part.name);
                 // Plain fields carry no file name, so they leave the recorded name and type of
                 // the file part untouched.
                 if (!part.filename.empty()) file_name = part.filename, file_type = part.content_type;
                 return true;
             },
             [&](const char* data, size_t n) {
                 if (names.back() == "file") file_body.append(data, n);
                 return true;
             });
        res.set_content("{}", "application/json");
    });
    std::ofstream(dir / "a.wav", std::ios::binary) << "RIFFdata";
    HttpRequest request = bounded();
    request.method = "POST";
    request.url = http.url("/form");
    // The file is called a.wav on disk but is announced as call_x.wav, which shows that the name
    // sent comes from the field and not from the path.
    request.multipart = {{"model", "whisper-1", {}, "", ""},
                         {"file", "", dir / "a.wav", "call_x.wav", "audio/wav"},
                         {"language", "it", {}, "", ""}};
    EXPECT_EQ(send_http_request(request).status, 200);
    EXPECT_EQ(names, (std::vector<std::string>{"model", "file", "language"}));
    EXPECT_EQ(file_name, "call_x.wav");
    EXPECT_EQ(file_type, "audio/wav");
    EXPECT_EQ(file_body, "RIFFdata");
}

// libcurl can speak other protocols too, among them file and ftp. The limit has to hold for the
// first address and again for the target of a redirect, which the server chooses.
TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpokenEvenThroughARedirect) {
    HttpRequest local_file = bounded();
    local_file.url = "file:///etc/hostname";
    EXPECT_THROW(send_http_request(local_file), HttpTransportError);

    http.server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1/secret", 302);
    });
    HttpRequest redirected = bounded();
    redirected.url = http.url("/to-ftp");
    redirected.follow_redirects = true;
    // The 302 itself must not come back as the answer when its target is refused.
    EXPECT_THROW(send_http_request(redirected), HttpTransportError);
}

// Nothing is expected to listen on port 1, so the connection is refused at once. The error must
// not count as a timeout, and its text, which may end up in a log, must not carry the password.
TEST_F(HttpClientTest, TransportFailuresThrowWithoutTheCredentials) {
    HttpRequest request = bounded();
    request.url = "http://127.0.0.1:1/nothing";
    request.username = "anna";
    request.password = "hunter2-password";
    try {
        send_http_request(request);
        FAIL() << "a refused connection must throw";
    } catch (const HttpTransportError& e) {
        EXPECT_FALSE(e.timed_out());
        EXPECT_EQ(std::string(e.what()).find("hunter2-password"), std::string::npos) << e.what();
    }
}

TEST_F(HttpClientTest, TimeLimitEndsASlowAnswer) {
    // The answer waits until the test has its result (at most 1.5 s), so the server stops at once.
    // Shared: the handler may still be waking up when the test body has returned.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool over = false;
    };
    auto gate = std::make_shared<Gate>();
    http.server.Get("/slow", [gate](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(gate->mutex);
        // The condition is checked again after each wake-up, so a spurious one does not release
        // the answer early.
        gate->cv.wait_for(lock, std::chrono::milliseconds(1500), [&] { return gate->over; });
        res.set_content("late", "text/plain");
    });
    HttpRequest request = bounded();
    request.url = http.url("/slow");
    // 200 ms is well below the 1500 ms the handler may wait, so the limit of the client is reached
    // first.
    request.total_timeout = std::chrono::milliseconds(200);
    try {
        send_http_request(request);
        // ADD_FAILURE lets the test go on, where FAIL would return here and leave the gate closed,
        // so the server would have to sit out the rest of the wait.
        ADD_FAILURE() << "a slow answer must time out";
    } catch (const HttpTransportError& e) {
        EXPECT_TRUE(e.timed_out()) << e.what();
    }
    {
        // The flag changes under the mutex; otherwise the handler could test it, miss the
        // notification and sleep on until its own limit.
        std::lock_guard lock(gate->mutex);
        gate->over = true;
    }
    gate->cv.notify_all();
}

}  // namespace
}  // namespace quillora::common
