/*
 * Runs one background thread that accepts loopback connections one at a time, reads each request
 * whole, records it and sends back a reply without a body. Bytes gather in a buffer kept for the
 * whole connection; the read helpers top it up and the parsing steps take finished pieces off its
 * front. The test's thread sets answers and fetches records while the server thread works, so both
 * maps of state are touched only under the mutex. A stop flag, looked at between short polls, ends
 * the thread.
 */
#include "tests/fakes/webdav/recording_webdav_server.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillora::fakes {

namespace {

// Bounds how long a blocked wait can overlook the stop flag, and so how long the destructor waits
// for an idle thread.
constexpr int POLL_MS = 50;

// Reads more bytes into buffer; false when the peer closed, the server stops or nothing came
// for a long while.
bool read_more(int fd, std::string& buffer, const std::atomic<bool>& stopping) {
    // Up to 200 polls of 50 ms, about ten seconds of silence; each call starts the count afresh,
    // so a slow sender that keeps sending isn't cut off.
    for (int waited = 0; waited < 10000 && !stopping; waited += POLL_MS) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, POLL_MS) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    return false;
}

// Searches again from the same offset after each read, so a mark split between two receives is
// still found. The buffer may already hold bytes beyond the mark; they stay there for the caller.
bool read_until(int fd, std::string& buffer, const std::string& mark, size_t from, size_t& found,
                const std::atomic<bool>& stopping) {
    while ((found = buffer.find(mark, from)) == std::string::npos)
        if (!read_more(fd, buffer, stopping)) return false;
    return true;
}

// Guarantees at least size bytes, not exactly that many: anything more belongs to what follows, so
// callers must cut off only their own part.
bool read_exactly(int fd, std::string& buffer, size_t size, const std::atomic<bool>& stopping) {
    while (buffer.size() < size)
        if (!read_more(fd, buffer, stopping)) return false;
    return true;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Expects the head without its closing blank line. The request line is cut at its first and last
// space: in "PUT /a.txt HTTP/1.1" these are at 3 and 10, which gives a target of 6 characters from
// position 4.
RecordedRequest parse_head(const std::string& head) {
    RecordedRequest request;
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t at = line_end + 2; at < head.size();) {
        size_t end = head.find("\r\n", at);
        // The last header has no line end of its own, because the caller cut the head just before
        // the blank line.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t value = line.find_first_not_of(' ', colon + 1);
            // Lower-case names let lookups ignore the sender's spelling. A repeated header keeps
            // its last value.
            request.headers[lower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
        }
        at = end + 2;
    }
    return request;
}

// Takes a chunked body off the front of buffer; nothing when the connection broke.
std::optional<std::string> read_chunked(int fd, std::string& buffer, const std::atomic<bool>& stopping) {
    std::string body;
    for (;;) {
        size_t line_end = 0;
        if (!read_until(fd, buffer, "\r\n", 0, line_end, stopping)) return std::nullopt;
        // The size is hexadecimal, and stoul stops at the first other character, so an extension
        // after ";" is ignored.
        size_t size = std::stoul(buffer.substr(0, line_end), nullptr, 16);
        buffer.erase(0, line_end + 2);
        // The two extra bytes are the line end after the data. For "5\r\nhello\r\n" the size line
        // takes 3 bytes, then 7 are awaited, 5 are kept and all 7 removed. The closing chunk of
        // size 0 goes the same way, so its blank line doesn't leak into the next request.
        if (!read_exactly(fd, buffer, size + 2, stopping)) return std::nullopt;
        body += buffer.substr(0, size);
        buffer.erase(0, size + 2);
        if (size == 0) return body;
    }
}

void send_all(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; a SIGPIPE would end the whole test process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

RecordingWebdavServer::RecordingWebdavServer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (!listener_) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    // Binding to port 0 lets the system choose; getsockname has just overwritten address with the
    // real port. The thread starts last, when everything it uses is ready.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RecordingWebdavServer::~RecordingWebdavServer() {
    // The flag must be set before the join, and the join must end before the members go, since the
    // thread still uses the socket, the mutex and the records.
    stopping_ = true;
    thread_.join();
}

void RecordingWebdavServer::answer(const std::string& method, const std::string& target_prefix, int status,
                                   const std::string& location) {
    std::lock_guard lock(mutex_);
    answers_[{method, target_prefix}] = Answer{status, location};
}

std::vector<RecordedRequest> RecordingWebdavServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

RecordingWebdavServer::Answer RecordingWebdavServer::answer_for(const RecordedRequest& request) const {
    std::lock_guard lock(mutex_);
    const Answer* best = nullptr;
    size_t best_length = 0;
    for (const auto& [key, answer] : answers_) {
        const auto& [method, prefix] = key;
        // The null check lets an empty prefix win when nothing else has matched yet. With answers
        // for "" and "/dav/", a request for "/dav/a" gets the second.
        if (method == request.method && request.target.starts_with(prefix) && (!best || prefix.size() >= best_length)) {
            best = &answer;
            best_length = prefix.size();
        }
    }
    if (best) return *best;
    return Answer{request.method == "MKCOL" || request.method == "PUT" ? 201 : 200, ""};
}

void RecordingWebdavServer::serve() {
    int connections = 0;
    while (!stopping_) {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, POLL_MS) <= 0) continue;
        common::UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
        if (connection) serve_connection(connection.get(), ++connections);
    }
}

// Requests of one connection, one after the other, until the client closes it.
void RecordingWebdavServer::serve_connection(int fd, int connection) {
    std::string buffer;
    for (;;) {
        // What remains in the buffer after one request is the start of the next, so it must
        // outlive the loop's passes.
        size_t head_end = 0;
        if (!read_until(fd, buffer, "\r\n\r\n", 0, head_end, stopping_)) return;
        RecordedRequest request = parse_head(buffer.substr(0, head_end));
        request.connection = connection;
        buffer.erase(0, head_end + 4);
        auto encoding = request.headers.find("transfer-encoding");
        auto length = request.headers.find("content-length");
        // Chunked encoding takes precedence over a length; with neither header the body stays
        // empty.
        if (encoding != request.headers.end() && lower(encoding->second) == "chunked") {
            auto body = read_chunked(fd, buffer, stopping_);
            if (!body) return;
            request.body = *body;
        } else if (length != request.headers.end()) {
            size_t size = std::stoul(length->second);
            if (!read_exactly(fd, buffer, size, stopping_)) return;
            request.body = buffer.substr(0, size);
            buffer.erase(0, size);
        }
        Answer answer = answer_for(request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nContent-Length: 0\r\n";
        if (!answer.location.empty()) reply += "Location: " + answer.location + "\r\n";
        send_all(fd, reply + "\r\n");
    }
}

}  // namespace quillora::fakes
