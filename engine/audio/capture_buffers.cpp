#include "engine/audio/capture_buffers.h"

#include "engine/audio/pcm_convert.h"
#include "engine/audio/track_allocation.h"

#include <algorithm>

namespace quillora::audio {

std::size_t total_samples(std::span<const PcmBuffer> buffers) {
    std::size_t total = 0;
    for (const auto& b : buffers) total += b.size();
    return total;
}

AudioTrack concatenate_to_float(std::span<const PcmBuffer> buffers, std::size_t max_samples) {
    AudioTrack out = zeroed_track(std::min(total_samples(buffers), max_samples));
    float* at = out.data();
    std::size_t room = out.size();
    for (const auto& b : buffers) {
        const std::size_t n = std::min(room, b.size());
        at = std::transform(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), at, pcm16_to_float_sample);
        room -= n;
        if (room == 0) break;
    }
    return out;
}

}  // namespace quillora::audio
