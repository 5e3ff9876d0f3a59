#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillora::testing {

// The lines a child process writes to a pipe, read on a thread of their own. The pipe stays the
// child's: it must outlive this reader.
class OutputLines {
public:
    using LineHandler = std::function<void(const std::string&)>;
    // on_line, when given, hears each line as it comes, on the reading thread.
    explicit OutputLines(int fd, LineHandler on_line = {});
    ~OutputLines();
    OutputLines(const OutputLines&) = delete;
    OutputLines& operator=(const OutputLines&) = delete;

    std::vector<std::string> lines() const;
    std::size_t count() const;
    // Waits until a line from index `from` on contains fragment; false on time-out or when the pipe ends.
    bool wait_for_line(const std::string& fragment, std::chrono::milliseconds timeout, std::size_t from = 0);
    // Waits until found(line) holds for a line from index `from` on, or the pipe ends; returns that
    // line's index, or -1. Lines already looked at are not looked at again.
    long wait_for(const std::function<bool(const std::string&)>& found, std::chrono::milliseconds timeout,
                  std::size_t from = 0);
    // Waits until the pipe ends (the child and everything it started are gone); false on time-out.
    bool wait_end(std::chrono::milliseconds timeout);
    bool ended() const;

private:
    void read(int fd);

    LineHandler on_line_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace quillora::testing
