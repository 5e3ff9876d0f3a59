#include "engine/audio/pcm_convert.h"

#include <algorithm>
#include <cmath>

namespace quillora::audio {

std::int16_t float_to_pcm16_sample(float x) {
    // NaN compares false both ways; it is stored as silence rather than left to the cast.
    if (!(x == x)) return 0;
    const float clipped = std::clamp(x, -1.0f, 1.0f);
    return static_cast<std::int16_t>(clipped * 32767.0f);  // the cast truncates toward zero
}

std::vector<std::int16_t> _float_to_pcm16(std::span<const float> samples) {
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), float_to_pcm16_sample);
    return out;
}

AudioTrack _pcm_to_float(std::span<const std::int16_t> samples) {
    AudioTrack out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), pcm16_to_float_sample);
    return out;
}

AudioTrack _to_mono(std::span<const float> interleaved, int channels) {
    if (channels <= 1) return AudioTrack(interleaved.begin(), interleaved.end());
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    AudioTrack out(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = interleaved.data() + f * static_cast<std::size_t>(channels);
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += frame[c];
        out[f] = static_cast<float>(sum / channels);
    }
    return out;
}

float peak_level(std::span<const float> samples) {
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

}  // namespace quillora::audio
