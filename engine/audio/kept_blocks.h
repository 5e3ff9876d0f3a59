#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// The microphone's kept blocks, appended by the capture callback and read by the recording's spool
// while the capture runs. Every member takes `mutex_`, a leaf lock held only for the append or copy.
class KeptBlocks {
public:
    void append(PcmBuffer block) {
        std::lock_guard lock(mutex_);
        if (!handed_over_) blocks_.push_back(std::move(block));
    }
    // Copies the blocks from index first on into out; the index after the last one.
    std::size_t copy_since(std::size_t first, std::vector<PcmBuffer>& out) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = first; i < blocks_.size(); ++i) out.push_back(blocks_[i]);
        return std::max(first, blocks_.size());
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
    bool handed_over_ = false;
};

}  // namespace quillora::audio
