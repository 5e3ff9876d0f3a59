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

// Branch-free on purpose: selects instead of std::clamp's early returns let the loop vectorise.
void float_to_pcm16(std::span<const float> samples, std::int16_t* out) {
    const float* in = samples.data();
    const std::size_t n = samples.size();
    for (std::size_t i = 0; i < n; ++i) {
        float x = in[i];
        x = x == x ? x : 0.0f;  // NaN is stored as silence
        x = x < -1.0f ? -1.0f : x;
        x = x > 1.0f ? 1.0f : x;
        out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(x * 32767.0f));  // truncates toward zero
    }
}

std::vector<std::int16_t> _float_to_pcm16(std::span<const float> samples) {
    std::vector<std::int16_t> out(samples.size());
    float_to_pcm16(samples, out.data());
    return out;
}

void pcm16_to_float(std::span<const std::int16_t> samples, float* out) {
    const std::int16_t* in = samples.data();
    const std::size_t n = samples.size();
    for (std::size_t i = 0; i < n; ++i) out[i] = pcm16_to_float_sample(in[i]);
}

AudioTrack _pcm_to_float(std::span<const std::int16_t> samples) {
    AudioTrack out(samples.size());
    pcm16_to_float(samples, out.data());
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
