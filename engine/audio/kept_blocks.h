#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// How far a bounded copy of kept buffers went.
struct KeptCopy {
    std::size_t next = 0;  // the index after the last buffer copied
    bool all = true;       // whether no kept buffer is left after it
};

// Copies kept[first..] into out, stopping before the buffer that would take the copy past max_samples
// (the first one is copied whatever its size, so that a copy always moves on).
inline KeptCopy copy_kept(std::span<const PcmBuffer> kept, std::size_t first, std::size_t max_samples,
                          std::vector<PcmBuffer>& out) {
    std::size_t i = first, samples = 0;
    for (; i < kept.size(); ++i) {
        if (i > first && samples + kept[i].size() > max_samples) break;
        samples += kept[i].size();
        out.push_back(kept[i]);
    }
    return {std::max(first, i), i >= kept.size()};
}

// The microphone's kept blocks, appended by the capture callback and read by the recording's spool
// while the capture runs. Every member takes `mutex_`, a leaf lock held only for the append or copy.
class KeptBlocks {
public:
    void append(PcmBuffer block) {
        std::lock_guard lock(mutex_);
        if (handed_over_) return;
        samples_ += block.size();
        blocks_.push_back(std::move(block));
    }
    // Copies the blocks from index first on into out, at most max_samples of them (copy_kept).
    KeptCopy copy_since(std::size_t first, std::size_t max_samples, std::vector<PcmBuffer>& out) const {
        std::lock_guard lock(mutex_);
        return copy_kept(blocks_, first, max_samples, out);
    }
    // The samples of every block kept so far, those handed over included.
    std::size_t samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    // Hands every block over; nothing is kept or copied afterwards.
    std::vector<PcmBuffer> take() {
        std::lock_guard lock(mutex_);
        handed_over_ = true;
        return std::move(blocks_);
    }

private:
    mutable std::mutex mutex_;
    std::vector<PcmBuffer> blocks_;
    std::size_t samples_ = 0;
    bool handed_over_ = false;
};

}  // namespace quillora::audio
