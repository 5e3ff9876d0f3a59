// Blocking reads from a sound-server source (a sink's monitor for loopback). The server pushes data
// to the mainloop thread; read() waits on a condition that stop() can end at any moment, which a
// blocking simple-API read could not offer.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/linux/connection_pulse.h"
#include "platform/loopback_capture.h"

namespace quillora::platform {
namespace {

// Input the reader has not taken within this long is dropped, oldest first.
constexpr int MAX_PENDING_SECONDS = 2;
// The server hands data over in fragments of this many reads (about 43 ms at 48 kHz): each wake-up
// of the client costs far more than the data, and the reads' timestamps stay well within the
// timeline repair's 50 ms threshold.
constexpr std::uint32_t FRAGMENT_READS = 4;

class PulseLoopbackStream final : public LoopbackStream {
public:
    PulseLoopbackStream(const std::optional<std::string>& source_name, int channels, int sample_rate,
                        int frames_per_buffer)
        : connection_("Quillora loopback"), channels_(static_cast<std::size_t>(channels)) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16NE;
        spec.rate = static_cast<std::uint32_t>(std::max(sample_rate, 0));
        spec.channels = static_cast<std::uint8_t>(std::clamp(channels, 0, 255));
        if (channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec))
            throw std::runtime_error("invalid capture format: " + std::to_string(channels) + " channels at " +
                                     std::to_string(sample_rate) + " Hz");
        capacity_ = spec.rate * channels_ * MAX_PENDING_SECONDS;

        pulse::Connection::Lock lock(connection_);
        stream_ = pa_stream_new(connection_.context(), "Quillora loopback", &spec, nullptr);
        if (!stream_) throw std::runtime_error("cannot create the capture stream: " + connection_.last_error());
        pa_stream_set_state_callback(stream_, on_state, this);
        pa_stream_set_read_callback(stream_, on_readable, this);

        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = FRAGMENT_READS * static_cast<std::uint32_t>(frames_per_buffer) * static_cast<std::uint32_t>(pa_frame_size(&spec));
        const char* device = source_name ? source_name->c_str() : nullptr;
        std::string failure;
        if (pa_stream_connect_record(stream_, device, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            failure = connection_.last_error();
        } else {
            const bool answered = connection_.wait([this] {
                const pa_stream_state_t s = pa_stream_get_state(stream_);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            });
            if (!answered) failure = "the sound server did not answer";
            else if (pa_stream_get_state(stream_) != PA_STREAM_READY) failure = connection_.last_error();
        }
        if (!failure.empty()) {
            release_stream();
            throw std::runtime_error("cannot open capture of " + std::string(device ? device : "the default source") +
                                     ": " + failure);
        }
    }

    ~PulseLoopbackStream() override {
        pulse::Connection::Lock lock(connection_);
        release_stream();
    }

    bool read(std::span<std::int16_t> out) override {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || !failure_.empty() || pending_.size() >= out.size(); });
        if (stopped_) return false;
        if (!failure_.empty()) throw std::runtime_error(failure_);
        std::copy_n(pending_.begin(), out.size(), out.begin());
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(out.size()));
        return true;
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        ready_.notify_all();
    }

private:
    // Mainloop lock held.
    void release_stream() {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    static void on_state(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseLoopbackStream*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            {
                std::lock_guard lock(self->mutex_);
                self->failure_ = "capture stream ended: " + self->connection_.last_error();
            }
            self->ready_.notify_all();
        }
        self->connection_.signal();
    }

    static void on_readable(pa_stream* s, std::size_t, void* userdata) {
        auto* self = static_cast<PulseLoopbackStream*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            if (data) self->take(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
            pa_stream_drop(s);  // a hole (no data) is left to the timeline repair
        }
    }

    void take(const std::int16_t* samples, std::size_t count) {
        {
            std::lock_guard lock(mutex_);
            pending_.insert(pending_.end(), samples, samples + count);
            if (pending_.size() > capacity_) {
                std::size_t excess = pending_.size() - capacity_;
                excess = std::min(pending_.size(), excess + (channels_ - excess % channels_) % channels_);  // whole frames
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(excess));
            }
        }
        ready_.notify_all();
    }

    pulse::Connection connection_;
    pa_stream* stream_ = nullptr;
    std::size_t channels_;
    std::size_t capacity_ = 0;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::int16_t> pending_;
    bool stopped_ = false;
    std::string failure_;
};

}  // namespace

std::unique_ptr<LoopbackStream> open_loopback_stream(const std::optional<std::string>& source_name, int channels,
                                                     int sample_rate, int frames_per_buffer) {
    return std::make_unique<PulseLoopbackStream>(source_name, channels, sample_rate, frames_per_buffer);
}

}  // namespace quillora::platform
