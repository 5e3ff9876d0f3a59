/*
 * Opens a PulseAudio record stream and passes its data on to handlers. The constructor connects
 * under the mainloop lock and waits there for the stream to become ready or fail, woken by
 * on_state. From then on on_readable delivers the data, and on_state reports a broken stream. The
 * same lock covers teardown, which unhooks the callbacks before it disconnects.
 */
#include "platform/linux/record_stream_pulse.h"

#include <algorithm>
#include <stdexcept>

namespace quillora::platform::pulse {

pa_sample_spec capture_spec(pa_sample_format_t format, int channels, int sample_rate) {
    pa_sample_spec spec{};
    spec.format = format;
    spec.rate = static_cast<std::uint32_t>(std::max(sample_rate, 0));
    // Clamped before the narrowing, which would otherwise turn 258 channels into 2; the check
    // below looks at the original count. A negative rate has become 0, which is not valid either.
    spec.channels = static_cast<std::uint8_t>(std::clamp(channels, 0, 255));
    if (channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec))
        throw std::runtime_error("invalid capture format: " + std::to_string(channels) + " channels at " +
                                 std::to_string(sample_rate) + " Hz");
    return spec;
}

RecordStream::RecordStream(const char* client_name, const std::optional<std::string>& source_name,
                           const pa_sample_spec& spec, std::uint32_t fragment_bytes, DataHandler on_data,
                           FailureHandler on_failure)
    : on_data_(std::move(on_data)), on_failure_(std::move(on_failure)), connection_(client_name) {
    Connection::Lock lock(connection_);
    stream_ = pa_stream_new(connection_.context(), client_name, &spec, nullptr);
    if (!stream_) throw std::runtime_error("cannot create the capture stream: " + connection_.last_error());
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_readable, this);

    // Latency adjusted to the fragment: the server's source (and, for a monitor, its sink) then
    // works in steps that small, instead of the long default that delays the first data by seconds.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = fragment_bytes;
    // These three matter for playback only; -1 leaves them to the server.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // A null device name lets the server choose its default source.
    const char* device = source_name ? source_name->c_str() : nullptr;
    std::string failure;
    if (pa_stream_connect_record(stream_, device, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        failure = connection_.last_error();
    } else {
        const bool answered = connection_.wait([this] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            // Ends the wait on failure as well as on success; which of the two it was is sorted
            // out below.
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!answered) failure = "the sound server did not answer";
        else if (pa_stream_get_state(stream_) != PA_STREAM_READY) failure = connection_.last_error();
    }
    if (!failure.empty()) {
        // The destructor does not run when the constructor throws, so the stream is released here,
        // with the lock still held.
        release_stream();
        throw std::runtime_error("cannot open capture of " + std::string(device ? device : "the default source") + ": " +
                                 failure);
    }
    // Set under the lock that on_state also runs under, so the flag needs no synchronisation of
    // its own.
    ready_ = true;
}

RecordStream::~RecordStream() {
    Connection::Lock lock(connection_);
    release_stream();
}

void RecordStream::release_stream() {
    if (!stream_) return;
    // Callbacks go first: disconnecting changes the stream's state, which on_state would otherwise
    // report as a failure.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void RecordStream::on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    try {
        if (self->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            self->on_failure_("capture stream ended: " + self->connection_.last_error());
    } catch (...) {
        // Nothing may leave a library callback.
    }
    // Signalled on every state change, good or bad, so that the constructor's wait looks at the
    // state again.
    self->connection_.signal();
}

void RecordStream::on_readable(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    // A hole comes as null data with a size above 0, and is passed on and dropped like any piece.
    // A size of 0 means the buffer is empty, when there is nothing to drop.
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
        try {
            self->on_data_(data, bytes);
        } catch (...) {
            // Nothing may leave a library callback; the piece is lost.
        }
        // Only after the handler, since dropping ends the validity of data; done even when the
        // handler threw, or the same piece would come again.
        pa_stream_drop(s);
    }
}

}  // namespace quillora::platform::pulse
