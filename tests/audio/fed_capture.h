#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#include "engine/audio/capture_spool.h"
#include "engine/audio/kept_blocks.h"

namespace quillora::testing {

// A capture fed by hand, read as a spool reads the recorder's: loopback buffers with their
// timestamps and microphone blocks. It counts the loopback buffers copied. Any thread.
class FedCapture : public audio::CaptureTap {
public:
    void feed_loopback(audio::PcmBuffer buffer, double ts) {
        std::lock_guard lock(mutex_);
        loopback_samples_ += buffer.size();
        loopback_.push_back(std::move(buffer));
        ts_.push_back(ts);
    }
    void feed_mic(audio::PcmBuffer block) {
        std::lock_guard lock(mutex_);
        mic_samples_ += block.size();
        mic_.push_back(std::move(block));
    }
    // The samples kept of both kinds.
    std::size_t samples() const {
        std::lock_guard lock(mutex_);
        return loopback_samples_ + mic_samples_;
    }
    // Loopback buffers copied, in all.
    std::size_t copied() const {
        std::lock_guard lock(mutex_);
        return copied_;
    }

    bool copy_since(audio::SpoolCursor& cursor, std::size_t max_samples, audio::CaptureBuffers& fresh) override {
        std::lock_guard lock(mutex_);
        const audio::KeptCopy lb = audio::copy_kept(loopback_, cursor.loopback, max_samples, fresh.loopback_buf);
        fresh.loopback_ts.insert(fresh.loopback_ts.end(), ts_.begin() + static_cast<std::ptrdiff_t>(cursor.loopback),
                                 ts_.begin() + static_cast<std::ptrdiff_t>(lb.next));
        const audio::KeptCopy mic = audio::copy_kept(mic_, cursor.mic, max_samples, fresh.mic_buf);
        copied_ += lb.next - cursor.loopback;
        cursor = {lb.next, mic.next};
        return lb.all && mic.all;
    }
    std::size_t track_samples() const override {
        std::lock_guard lock(mutex_);
        return std::max(loopback_samples_, mic_samples_);
    }

private:
    mutable std::mutex mutex_;
    std::vector<audio::PcmBuffer> loopback_, mic_;
    std::vector<double> ts_;
    std::size_t loopback_samples_ = 0, mic_samples_ = 0;
    std::size_t copied_ = 0;
};

}  // namespace quillora::testing
