#include "engine/common/guarded_http/header_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace quillora::common {

namespace {

using Clock = std::chrono::steady_clock;

// The empty line that ends the header block; the line before it may end with a bare LF, which the
// server skips as it does.
constexpr std::string_view END_OF_HEADERS = "\n\r\n";

// Wakes the next poll only once more than `bytes` bytes are waiting, so that a client sending a
// byte at a time does not make us peek the whole block again for each one.
void wake_beyond(int sock, int bytes) {
    const int low_water = bytes + 1;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
}

}  // namespace

HeaderWait wait_for_header_block(int sock, std::size_t max_bytes, Clock::time_point deadline) {
    // Most header blocks fit the first size; the buffer grows only for those that do not.
    std::string seen(std::min<std::size_t>(max_bytes, 4096), '\0');
    HeaderWait wait;
    wait.outcome = HeaderBlock::TimedOut;
    bool low_water_raised = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd polled{sock, POLLIN | POLLRDHUP, 0};
        const int ready = ::poll(&polled, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno != EINTR) {
            wait.outcome = HeaderBlock::Closed;
            break;
        }
        if (ready <= 0) continue;
        const ssize_t n = ::recv(sock, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT);
        const bool hung_up = polled.revents & (POLLRDHUP | POLLHUP | POLLERR);
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && !hung_up) continue;
        if (n <= 0) {
            wait.outcome = HeaderBlock::Closed;
            break;
        }
        const std::string_view block(seen.data(), static_cast<std::size_t>(n));
        if (block.find(END_OF_HEADERS) != std::string_view::npos) {
            wait.outcome = HeaderBlock::Complete;
            wait.method = std::string(block.substr(0, block.find_first_of(" \r\n")));
            break;
        }
        if (static_cast<std::size_t>(n) >= max_bytes) {
            wait.outcome = HeaderBlock::TooLarge;
            break;
        }
        if (static_cast<std::size_t>(n) == seen.size()) {
            seen.resize(std::min(max_bytes, seen.size() * 2));
            continue;  // more may be waiting already
        }
        if (hung_up) {
            wait.outcome = HeaderBlock::Closed;
            break;
        }
        wake_beyond(sock, static_cast<int>(n));
        low_water_raised = true;
    }
    if (low_water_raised) wake_beyond(sock, 0);
    return wait;
}

}  // namespace quillora::common
