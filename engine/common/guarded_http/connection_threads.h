#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include <httplib.h>

namespace quillora::common {

// The server's task queue: every connection is served on a detached background thread of its own,
// never on a fixed pool, so a long upload cannot hold up a status poll. shutdown() waits until the
// connections being served are done, since their threads use the server. The running count has its
// own lock, taken briefly as a connection starts and ends; shutdown() waits on it.
class ConnectionThreads : public httplib::TaskQueue {
public:
    ConnectionThreads();
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    struct Count {
        std::mutex mutex;
        std::condition_variable idle;
        long running = 0;
    };
    std::shared_ptr<Count> count_;
};

}  // namespace quillora::common
