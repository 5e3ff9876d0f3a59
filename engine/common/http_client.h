#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora::common {

// One field of a multipart/form-data body: a text value, or a file streamed from disk.
struct MultipartField {
    std::string name;
    std::string value;                          // the field's text (ignored for a file field)
    std::optional<std::filesystem::path> file;  // stream this file as the field's content
    std::string filename;                       // name sent for a file field (default: the file's name)
    std::string content_type;                   // e.g. "audio/wav"; empty: none sent
};

// One HTTP request. Only http and https are spoken (redirects included) and TLS is always verified.
struct HttpRequest {
    std::string method = "GET";                 // any method: GET, POST, PUT, MKCOL...
    std::string url;
    std::vector<std::string> headers;           // "Name: value"
    std::optional<std::string> body;            // sent from memory with its Content-Length
    std::optional<std::filesystem::path> body_file;  // streamed from disk with its Content-Length
    std::vector<MultipartField> multipart;      // multipart/form-data, fields in this order
    std::string username;                       // Basic authentication when not empty
    std::string password;
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{600000};   // 0: no limit on the whole exchange
    std::chrono::milliseconds stall_timeout{0};         // give up when no byte moves this long; 0: never
    bool follow_redirects = false;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string effective_method;  // the method of the request that answered (after redirects)
    std::string effective_url;     // its URL
};

// A request that got no HTTP answer (no connection, time limit, TLS, refused protocol, unreadable
// body file). The text names what failed; it never holds the URL's credentials, headers or body.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(const std::string& what, bool timed_out)
        : std::runtime_error(what), timed_out_(timed_out) {}
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_;
};

// Sends one request and waits for its whole answer. Any HTTP status is an answer; only a transport
// failure throws HttpTransportError. Safe to call from several threads at once.
HttpResponse send_http_request(const HttpRequest& request);

// One client for several requests sent one after the other: they share a connection wherever the
// server keeps it open. send answers and throws as send_http_request does. One thread at a time.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    HttpResponse send(const HttpRequest& request);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace quillora::common
