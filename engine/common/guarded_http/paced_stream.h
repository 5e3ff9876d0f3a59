#pragma once

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace quillora::common {

// A request's stream that must keep coming: whatever is read of it (its body, in practice, since the
// header block has arrived whole before) must arrive within `grace` plus one second for every
// `min_bytes_per_second` bytes read so far. Once that time has passed, reads fail as a closed
// connection does, so a body that trickles in cannot hold its place for ever while one that flows,
// however large, is never cut. Writes (the answer) are not limited. One thread at a time.
class PacedStream : public httplib::Stream {
public:
    PacedStream(httplib::Stream& inner, std::chrono::milliseconds grace, std::size_t min_bytes_per_second);

    bool is_readable() const override { return inner_.is_readable(); }
    bool is_writable() const override { return inner_.is_writable(); }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { inner_.get_remote_ip_and_port(ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { inner_.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return inner_.socket(); }

private:
    httplib::Stream& inner_;
    std::chrono::steady_clock::time_point deadline_;
    std::size_t min_bytes_per_second_;
};

}  // namespace quillora::common
