/*
 * Wraps a stream with a deadline that starts at construction and moves back with each read that
 * brings bytes.
 */
#include "engine/common/guarded_http/paced_stream.h"

namespace quillora::common {

PacedStream::PacedStream(httplib::Stream& inner, std::chrono::milliseconds grace, std::size_t min_bytes_per_second)
    : inner_(inner), deadline_(std::chrono::steady_clock::now() + grace), min_bytes_per_second_(min_bytes_per_second) {}

ssize_t PacedStream::read(char* ptr, size_t size) {
    if (std::chrono::steady_clock::now() > deadline_) return -1;
    const ssize_t n = inner_.read(ptr, size);
    // At 65536 bytes a second, 16384 bytes add 250 ms; multiplying first keeps the fraction.
    if (n > 0)
        deadline_ += std::chrono::nanoseconds(static_cast<long long>(n) * 1'000'000'000LL /
                                              static_cast<long long>(min_bytes_per_second_));
    return n;
}

}  // namespace quillora::common
