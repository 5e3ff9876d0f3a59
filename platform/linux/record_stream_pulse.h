#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/connection_pulse.h"

namespace quillora::platform::pulse {

// A record stream of one source (the default source when none is named) on a connection of its own,
// asking the server for fragments of fragment_bytes, so that data comes at once and in small steps.
// The handlers run on the connection's mainloop thread with its lock held, one call at a time:
// on_data for each delivered piece (data null for a hole the server left), on_failure once when the
// stream breaks (the source vanished, the server went). What a handler throws is dropped with the
// piece. No handler runs once the destructor has returned.
// The layout of a capture; throws std::runtime_error when the server could not take it.
pa_sample_spec capture_spec(pa_sample_format_t format, int channels, int sample_rate);

class RecordStream {
public:
    using DataHandler = std::function<void(const void* data, std::size_t bytes)>;
    using FailureHandler = std::function<void(const std::string& why)>;

    // Connects and waits until the stream runs; throws std::runtime_error when it cannot.
    RecordStream(const char* client_name, const std::optional<std::string>& source_name, const pa_sample_spec& spec,
                 std::uint32_t fragment_bytes, DataHandler on_data, FailureHandler on_failure);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

private:
    // Mainloop lock held.
    void release_stream();
    static void on_state(pa_stream* s, void* userdata);
    static void on_readable(pa_stream* s, std::size_t, void* userdata);

    DataHandler on_data_;
    FailureHandler on_failure_;
    Connection connection_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;  // failures before the stream ran are the constructor's to report
};

}  // namespace quillora::platform::pulse
