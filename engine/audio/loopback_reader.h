#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/capture_buffers.h"
#include "engine/audio/kept_blocks.h"
#include "engine/audio/live_figures.h"
#include "engine/audio/pause_timeline.h"
#include "platform/loopback_capture.h"

namespace quillora::audio {

// The loopback reader of one recording: reads FRAMES_PER_BUF frames at a time, turns each read into
// a mono 16-bit buffer at SAMPLE_RATE with the instant its read returned (pauses left out) and keeps
// it. Shared between the recorder and the reader thread, which may outlive a stop that gave up
// waiting for it; once the buffers are handed over nothing more is appended.
class LoopbackReader {
public:
    using Clock = std::function<double()>;

    // Writes level_lb and, as its first step, timeline_origin of figures.
    LoopbackReader(std::shared_ptr<platform::LoopbackStream> stream, int channels, int rate, int frames_per_buffer,
                   std::shared_ptr<const PauseTimeline> pauses, std::shared_ptr<LiveFigures> figures, Clock clock);

    // The thread body (_loopback_worker): runs until the stop flag is seen, the stream is stopped or
    // the 50th failed read in a row. Takes `buffers_mutex_` for each append and `finished_mutex_` once
    // at its end.
    void run();
    // Sets the stop flag; the stream must be stopped as well to end a pending read.
    void request_stop() { stop_.store(true); }
    // Waits for run() to end under `finished_mutex_`; false when it is still running after timeout.
    bool wait_finished(std::chrono::milliseconds timeout);
    // Hands the kept buffers and their timestamps over; nothing is appended afterwards. Takes
    // `buffers_mutex_`.
    void hand_over(std::vector<PcmBuffer>& buffers, std::vector<double>& timestamps);
    // Copies the buffers kept from index first on, at most max_samples of them (copy_kept), with
    // their timestamps, for the recording's spool. Takes `buffers_mutex_`.
    KeptCopy copy_since(std::size_t first, std::size_t max_samples, std::vector<PcmBuffer>& buffers,
                        std::vector<double>& timestamps) const;
    // The length in samples of the loopback track kept so far, those handed over included: its
    // samples, or the time its last read stands for when the reads came short of it (gaps the mix
    // fills with silence). Takes `buffers_mutex_`.
    std::size_t track_samples() const;

    static constexpr int MAX_CONSECUTIVE_FAILURES = 50;

private:
    // One read; appends under `buffers_mutex_`, false once handed over or the stream is stopped.
    bool read_one(std::vector<std::int16_t>& raw, double t_start, class LoopbackResampler* resampler);

    std::shared_ptr<platform::LoopbackStream> stream_;
    const int channels_;
    const int rate_;
    const int frames_per_buffer_;
    std::shared_ptr<const PauseTimeline> pauses_;
    std::shared_ptr<LiveFigures> figures_;
    Clock clock_;

    std::atomic<bool> stop_{false};

    mutable std::mutex buffers_mutex_;
    bool handed_over_ = false;
    std::vector<PcmBuffer> buffers_;
    std::vector<double> timestamps_;
    std::size_t kept_samples_ = 0;
    double last_timestamp_ = 0.0;

    std::mutex finished_mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
};

}  // namespace quillora::audio
