#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/unique_fd.h"

namespace quillora::fakes {

struct RecordedRequest {
    std::string method;
    std::string target;                          // as sent, still percent-encoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // decoded when it came chunked
    int connection = 0;                          // which accepted connection carried it, from 1
};

// A loopback HTTP server that answers any method (MKCOL included) with a scripted status and
// records every request as it arrived, so that tests can check the exact request sequence.
// cpp-httplib refuses methods it does not know, hence this small server of plain sockets.
class RecordingWebdavServer {
public:
    RecordingWebdavServer();  // listens on 127.0.0.1 at a free port
    ~RecordingWebdavServer();
    RecordingWebdavServer(const RecordingWebdavServer&) = delete;
    RecordingWebdavServer& operator=(const RecordingWebdavServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The answer to every later request of this method and target prefix ("" matches any target);
    // the longest matching prefix wins. Defaults: MKCOL 201, PUT 201, anything else 200.
    void answer(const std::string& method, const std::string& target_prefix, int status,
                const std::string& location = "");

    std::vector<RecordedRequest> requests() const;

private:
    struct Answer {
        int status;
        std::string location;
    };
    void serve();
    void serve_connection(int fd, int connection);
    Answer answer_for(const RecordedRequest& request) const;

    common::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Answer> answers_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

}  // namespace quillora::fakes
