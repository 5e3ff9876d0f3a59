#include "engine/audio/pcm_convert.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace quillora::audio {

std::int16_t float_to_pcm16_sample(float x) {
    // NaN compares false both ways; it is stored as silence rather than left to the cast.
    if (!(x == x)) return 0;
    const float clipped = std::clamp(x, -1.0f, 1.0f);
    return static_cast<std::int16_t>(clipped * 32767.0f);  // the cast truncates toward zero
}

// The scalar loop is branch-free on purpose: selects instead of std::clamp's early returns let the
// compiler vectorise it where there is no hand-written form.
void float_to_pcm16(std::span<const float> samples, std::int16_t* out) {
    const float* in = samples.data();
    const std::size_t n = samples.size();
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Eight at a time by hand: the compiler's own vector form narrows to 16 bits lane by lane, at
    // three times the cost. The saturating pack equals truncation here, since clipped and scaled
    // values lie within +-32767; whatever max/min make of a NaN lane, the ordered mask zeroes it.
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
    const auto convert4 = [&](const float* p) {
        const __m128 x = _mm_loadu_ps(p);
        const __m128 clipped = _mm_and_ps(_mm_min_ps(_mm_max_ps(x, low), high), _mm_cmpord_ps(x, x));
        return _mm_cvttps_epi32(_mm_mul_ps(clipped, scale));  // truncates toward zero
    };
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(convert4(in + i), convert4(in + i + 4)));
#endif
    for (; i < n; ++i) {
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
