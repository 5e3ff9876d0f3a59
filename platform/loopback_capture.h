#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_sources.h"

namespace quillora::platform {

// A blocking capture of one source as interleaved 16-bit signed samples in the machine's order.
// Locks: the stream keeps its own; the sound server's thread takes it briefly for each delivery,
// `read` waits on it, so no caller lock is needed or should be held across a `read`.
class LoopbackStream {
public:
    virtual ~LoopbackStream() = default;
    // Blocks until out is full (frames x channels samples). False once stop has been called, at once
    // for a read that was waiting. Throws std::runtime_error when the stream failed. Input that the
    // reader did not take in time is dropped, oldest first.
    virtual bool read(std::span<std::int16_t> out) = 0;
    // Ends capture; safe from any thread while another is inside read.
    virtual void stop() = 0;
};

// Opens and starts a capture of the named source (the default source when none is named) with the
// given layout. Throws std::runtime_error when it cannot be opened.
std::unique_ptr<LoopbackStream> open_loopback_stream(const std::optional<std::string>& source_name, int channels,
                                                     int sample_rate, int frames_per_buffer);

}  // namespace quillora::platform
