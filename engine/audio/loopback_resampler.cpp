/*
 * Sizes each output block from running totals, so rounding does not add up from block to block.
 */
#include "engine/audio/loopback_resampler.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/linear_interpolation.h"

namespace quillora::audio {

AudioTrack LoopbackResampler::process(std::span<const float> buffer) {
    native_total_ += static_cast<std::int64_t>(buffer.size());
    const auto want_total = static_cast<std::int64_t>(
        std::nearbyint(static_cast<double>(native_total_) * SAMPLE_RATE / static_cast<double>(rate_)));
    // Owing 0 samples still yields 1; the surplus in emitted_total_ shortens a later block.
    const std::int64_t length = std::max<std::int64_t>(1, want_total - emitted_total_);
    emitted_total_ += length;
    return interpolate_evenly(buffer, static_cast<std::size_t>(length));
}

}  // namespace quillora::audio
