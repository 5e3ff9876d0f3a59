/*
 * Turns device reads into mono 16-bit blocks on a capture thread and lets other threads collect
 * them. run() loops over read_one, which reads, converts and appends a block with its timestamp;
 * copy_since and hand_over take blocks out. Blocks and timestamps share one index and are changed
 * together under one mutex. A stop sets the flag, stops the stream and waits in wait_finished; it
 * may call hand_over even if that wait timed out, since a late append is then refused.
 */
#include "engine/audio/loopback_reader.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "engine/audio/audio_constants.h"
#include "engine/audio/loopback_resampler.h"
#include "engine/audio/pcm_convert.h"
#include "engine/foundation/log.h"

namespace quillora::audio {
namespace {

using foundation::_log;

}  // namespace

LoopbackReader::LoopbackReader(std::shared_ptr<platform::LoopbackStream> stream, int channels, int rate,
                               int frames_per_buffer, std::shared_ptr<const PauseTimeline> pauses,
                               std::shared_ptr<LiveFigures> figures, Clock clock)
    : stream_(std::move(stream)), channels_(channels), rate_(rate), frames_per_buffer_(frames_per_buffer),
      pauses_(std::move(pauses)), figures_(std::move(figures)), clock_(std::move(clock)) {}

// One pass: false when the stream has been stopped.
bool LoopbackReader::read_one(std::vector<std::int16_t>& raw, double t_start, LoopbackResampler* resampler) {
    if (!stream_->read(raw)) return false;
    // Taken straight after the read, so the timestamp marks the end of the block and conversion
    // time stays out of it.
    const double now = clock_();
    // Reading goes on during a pause; the block is dropped before it can reach the resampler's
    // totals, the level or the track.
    if (pauses_->is_paused()) return true;

    AudioTrack samples(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) samples[i] = pcm16_to_float_sample(raw[i]);
    if (channels_ > 1) samples = _to_mono(samples, channels_);
    if (resampler) samples = resampler->process(samples);
    figures_->level_lb.store(peak_level(samples));
    PcmBuffer kept = _float_to_pcm16(samples);
    const double ts = now - t_start - pauses_->_paused_seconds_before(now);

    std::lock_guard lock(buffers_mutex_);
    if (handed_over_) return false;
    kept_samples_ += kept.size();
    last_timestamp_ = ts;
    buffers_.push_back(std::move(kept));
    timestamps_.push_back(ts);
    return true;
}

void LoopbackReader::run() {
    // However the body ends, a stop waiting for it learns at once.
    struct FinishedSignal {
        LoopbackReader* reader;
        ~FinishedSignal() {
            reader->stream_.reset();  // the reader's hold on the device ends with it
            {
                // The flag changes under the mutex, so a waiter cannot check it, miss the
                // notification and then sleep out its timeout.
                std::lock_guard lock(reader->finished_mutex_);
                reader->finished_ = true;
            }
            reader->finished_cv_.notify_all();
        }
    } signal_finished{this};

    std::optional<LoopbackResampler> resampler;
    if (rate_ != SAMPLE_RATE) resampler.emplace(rate_);
    int failures = 0;
    const double t_start = clock_();
    figures_->set_origin(t_start);
    std::vector<std::int16_t> raw(static_cast<std::size_t>(frames_per_buffer_) * static_cast<std::size_t>(channels_));

    while (!stop_.load()) {
        std::exception_ptr failure;
        try {
            if (!read_one(raw, t_start, resampler ? &*resampler : nullptr)) break;
            failures = 0;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        ++failures;
        _log.warning("[loopback] read error #%d: %s", failures, foundation::exception_message(failure).c_str());
        if (failures >= MAX_CONSECUTIVE_FAILURES) {
            _log.error("[loopback] too many consecutive errors, stopping capture");
            break;
        }
        // Keeps a failing device from spinning the loop: 50 failures in a row include 49 of these
        // pauses, so giving up takes at least 490 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool LoopbackReader::wait_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(finished_mutex_);
    return finished_cv_.wait_for(lock, timeout, [this] { return finished_; });
}

void LoopbackReader::hand_over(std::vector<PcmBuffer>& buffers, std::vector<double>& timestamps) {
    std::lock_guard lock(buffers_mutex_);
    handed_over_ = true;
    buffers = std::move(buffers_);
    timestamps = std::move(timestamps_);
}

KeptCopy LoopbackReader::copy_since(std::size_t first, std::size_t max_samples, std::vector<PcmBuffer>& buffers,
                                    std::vector<double>& timestamps) const {
    std::lock_guard lock(buffers_mutex_);
    const KeptCopy copied = copy_kept(buffers_, first, max_samples, buffers);
    for (std::size_t i = first; i < copied.next; ++i) timestamps.push_back(timestamps_[i]);
    return copied;
}

std::size_t LoopbackReader::track_samples() const {
    std::lock_guard lock(buffers_mutex_);
    // The last timestamp counts even without audio to match it: 100000 samples kept and a last
    // read at 10 s give 160000 at 16 kHz. A negative timestamp is raised to 0 because the result
    // is cast to an unsigned size.
    return std::max(kept_samples_, static_cast<std::size_t>(std::max(0.0, last_timestamp_) * SAMPLE_RATE));
}

}  // namespace quillora::audio
