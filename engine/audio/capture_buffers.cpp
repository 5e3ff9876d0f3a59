#include "engine/audio/capture_buffers.h"

#include "engine/audio/pcm_convert.h"

namespace quillora::audio {

AudioTrack concatenate_to_float(std::span<const PcmBuffer> buffers) {
    std::size_t total = 0;
    for (const auto& b : buffers) total += b.size();
    AudioTrack out;
    out.reserve(total);
    for (const auto& b : buffers)
        for (std::int16_t s : b) out.push_back(pcm16_to_float_sample(s));
    return out;
}

}  // namespace quillora::audio
