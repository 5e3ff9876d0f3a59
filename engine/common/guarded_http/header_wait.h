#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace quillora::common {

enum class HeaderBlock {
    Complete,  // the request line and its headers, up to the empty line, have all arrived
    TooLarge,  // max_bytes arrived without the empty line
    TimedOut,  // the deadline passed first
    Closed,    // the client went, or the connection was shut down, first
};

struct HeaderWait {
    HeaderBlock outcome = HeaderBlock::Closed;
    std::string method;  // the request line's method, once Complete
};

// Waits until the header block of the request on a connected socket has arrived whole within
// max_bytes, or the deadline passes. Reads nothing off the socket (it only peeks), so the HTTP
// server then reads the request as it came. Holds at most max_bytes in memory and wakes only when
// more bytes have arrived. Never throws.
HeaderWait wait_for_header_block(int sock, std::size_t max_bytes, std::chrono::steady_clock::time_point deadline);

}  // namespace quillora::common
