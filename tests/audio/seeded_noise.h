#pragma once

#include <random>

#include "engine/audio/audio_track.h"

namespace quillora::testing {

// Reproducible white noise of the given length and standard deviation.
inline audio::AudioTrack seeded_noise(std::size_t length, unsigned seed, float stddev = 0.2f) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, stddev);
    audio::AudioTrack t(length);
    for (auto& s : t) s = dist(gen);
    return t;
}

// track delayed by `lag` samples (lag > 0: zeros in front) or advanced (lag < 0), same length.
inline audio::AudioTrack shifted(const audio::AudioTrack& track, long lag) {
    audio::AudioTrack out(track.size(), 0.0f);
    for (long i = 0; i < static_cast<long>(track.size()); ++i) {
        const long from = i - lag;
        if (from >= 0 && from < static_cast<long>(track.size())) out[i] = track[from];
    }
    return out;
}

}  // namespace quillora::testing
