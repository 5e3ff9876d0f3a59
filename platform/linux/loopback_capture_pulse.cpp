// Blocking reads from a sound-server source (a sink's monitor for loopback). The server pushes data
// to the mainloop thread; read() waits on a condition that stop() can end at any moment, which a
// blocking simple-API read could not offer.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/linux/record_stream_pulse.h"
#include "platform/loopback_capture.h"

namespace quillora::platform {
namespace {

// Input the reader has not taken within this long is dropped, oldest first.
constexpr int MAX_PENDING_SECONDS = 2;
// The server hands data over in fragments of this many reads (about 43 ms at 48 kHz): small enough
// that the first data comes at once and the reads' timestamps stay within the timeline repair's
// 50 ms threshold; each wake-up of the client costs far more than the data, so not smaller.
constexpr std::uint32_t FRAGMENT_READS = 4;

class PulseLoopbackStream final : public LoopbackStream {
public:
    PulseLoopbackStream(const std::optional<std::string>& source_name, const pa_sample_spec& spec, int frames_per_buffer)
        : channels_(spec.channels),
          capacity_(spec.rate * channels_ * MAX_PENDING_SECONDS),
          wake_at_(FRAGMENT_READS * static_cast<std::size_t>(frames_per_buffer) * channels_),
          stream_("Quillora loopback", source_name, spec,
                  FRAGMENT_READS * static_cast<std::uint32_t>(frames_per_buffer) * static_cast<std::uint32_t>(pa_frame_size(&spec)),
                  [this](const void* data, std::size_t bytes) {
                      if (data) take(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
                      // a hole (no data) is left to the timeline repair
                  },
                  [this](const std::string& why) { fail(why); }) {}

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
    void fail(const std::string& why) {
        {
            std::lock_guard lock(mutex_);
            failure_ = why;
        }
        ready_.notify_all();
    }

    // The reader is woken once a fragment's worth of reads waits, not for every piece the server
    // sends: it then takes them all in one wake-up, however finely the server cuts its data.
    void take(const std::int16_t* samples, std::size_t count) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            pending_.insert(pending_.end(), samples, samples + count);
            if (pending_.size() > capacity_) {
                std::size_t excess = pending_.size() - capacity_;
                excess = std::min(pending_.size(), excess + (channels_ - excess % channels_) % channels_);  // whole frames
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(excess));
            }
            wake = pending_.size() >= wake_at_;
        }
        if (wake) ready_.notify_all();
    }

    const std::size_t channels_;
    const std::size_t capacity_;
    const std::size_t wake_at_;  // samples

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::int16_t> pending_;
    bool stopped_ = false;
    std::string failure_;

    pulse::RecordStream stream_;  // last: it ends before what its handlers use
};

}  // namespace

std::unique_ptr<LoopbackStream> open_loopback_stream(const std::optional<std::string>& source_name, int channels,
                                                     int sample_rate, int frames_per_buffer) {
    return std::make_unique<PulseLoopbackStream>(source_name, pulse::capture_spec(PA_SAMPLE_S16NE, channels, sample_rate),
                                                 frames_per_buffer);
}

}  // namespace quillora::platform
