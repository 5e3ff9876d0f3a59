#pragma once

#include <vector>

namespace quillora::audio {

// Sample rate in Hz of every captured and stored track.
inline constexpr int SAMPLE_RATE = 16000;

// Mono samples at SAMPLE_RATE, nominally in [-1, 1] (a mix may reach about ±1.1; it is clipped only
// when written as 16-bit PCM).
using AudioTrack = std::vector<float>;

}  // namespace quillora::audio
