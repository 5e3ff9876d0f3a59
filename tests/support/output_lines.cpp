#include "tests/support/output_lines.h"

#include <poll.h>

#include <cerrno>
#include <utility>
#include <unistd.h>

namespace quillora::testing {

OutputLines::OutputLines(int fd, LineHandler on_line)
    : on_line_(std::move(on_line)), reader_([this, fd] { read(fd); }) {}

OutputLines::~OutputLines() {
    // A grandchild may hold the pipe open after the child is gone: stop looking rather than wait on it.
    stop_ = true;
    reader_.join();
}

void OutputLines::read(int fd) {
    std::string pending;
    char buffer[4096];
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready == 0) continue;
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t n = ready < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (on_line_) on_line_(line);
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        }
    }
    if (!pending.empty() && on_line_) on_line_(pending);
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines_.push_back(pending);
    ended_ = true;
    changed_.notify_all();
}

std::vector<std::string> OutputLines::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t OutputLines::count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

bool OutputLines::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

long OutputLines::wait_for(const std::function<bool(const std::string&)>& found, std::chrono::milliseconds timeout,
                           std::size_t from) {
    std::unique_lock lock(mutex_);
    long at = -1;
    changed_.wait_for(lock, timeout, [&] {
        for (; from < lines_.size(); ++from)
            if (found(lines_[from])) {
                at = static_cast<long>(from);
                return true;
            }
        return ended_;
    });
    return at;
}

bool OutputLines::wait_for_line(const std::string& fragment, std::chrono::milliseconds timeout, std::size_t from) {
    return wait_for([&](const std::string& line) { return line.find(fragment) != std::string::npos; }, timeout,
                    from) >= 0;
}

bool OutputLines::wait_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

}  // namespace quillora::testing
