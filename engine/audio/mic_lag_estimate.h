#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quillora::audio {

struct MicLagEstimate {
    std::int64_t lag = 0;     // > 0: the microphone is late by that many samples; < 0: early
    double confidence = 0.0;  // normalised cross-correlation at that lag, in [-1, 1]
};

// Cross-correlates the first MIC_SYNC_WINDOW_SEC seconds of both tracks (means removed) over lags
// within +-MIC_SYNC_MAX_LAG_SEC and answers the best one. Tracks shorter than two seconds or a
// silent or constant window give {0, 0.0}. Any thread: only planning the transforms takes a
// process-wide lock (the planner is not thread-safe); the correlation itself runs outside it.
MicLagEstimate _estimate_mic_lag(std::span<const float> lb, std::span<const float> mb);

// A track's first `size` samples, read a stretch at a time: read(from, count, out) writes samples
// [from, from + count) of them to out, within [0, size). So a track need not be made whole first.
struct TrackHead {
    std::function<void(std::size_t from, std::size_t count, float* out)> read;
    std::size_t size = 0;

    static TrackHead of(std::span<const float> samples);
};

// The same estimate on heads that are read as needed; the same samples give the same answer.
MicLagEstimate estimate_mic_lag(const TrackHead& lb, const TrackHead& mb);

}  // namespace quillora::audio
