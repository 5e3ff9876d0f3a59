#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/audio/audio_track.h"

namespace quillora::audio {

// The 16-bit form every kept capture buffer is stored in: clipped to [-1, 1], scaled by 32767 and
// truncated toward zero (-32768 is never produced).
std::int16_t float_to_pcm16_sample(float x);
std::vector<std::int16_t> _float_to_pcm16(std::span<const float> samples);
// The same rule into out (room for samples.size() values), as one loop the compiler vectorises:
// what every WAV written spends most of its conversion time in.
void float_to_pcm16(std::span<const float> samples, std::int16_t* out);

// 16-bit samples back to float, divided by 32768 (32767 gives 0.999969482421875, -32768 gives -1).
inline float pcm16_to_float_sample(std::int16_t s) { return static_cast<float>(s) / 32768.0f; }
AudioTrack _pcm_to_float(std::span<const std::int16_t> samples);
// The same into out (room for samples.size() values), as one vectorised loop.
void pcm16_to_float(std::span<const std::int16_t> samples, float* out);

// Interleaved frames of `channels` values to one sample per frame, the mean of each frame.
// One channel comes back as it is.
AudioTrack _to_mono(std::span<const float> interleaved, int channels);

// The largest absolute value (0 for no samples).
float peak_level(std::span<const float> samples);

}  // namespace quillora::audio
