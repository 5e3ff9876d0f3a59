#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "engine/audio/audio_track.h"
#include "engine/audio/mic_lag_estimate.h"

namespace quillora::audio {

// How many leading samples each track loses to line the microphone up with the loopback.
struct AlignmentShift {
    std::size_t lb_drop = 0;
    std::size_t mb_drop = 0;
};

// The decision of _align_streams and its log records, without touching the tracks: each head is at
// least the first MIC_SYNC_WINDOW_SEC seconds of its track (or all of it), each length the whole
// track's length.
AlignmentShift decide_alignment(const TrackHead& lb_head, std::size_t lb_length, const TrackHead& mb_head,
                                std::size_t mb_length);

// Lines the microphone up with the loopback: a confident automatic lag estimate, else the manual
// "mic_delay_ms" of the settings file (read afresh). A late microphone loses its first samples, an
// early one the loopback loses its first samples; at least one second of the trimmed track stays.
void _align_streams(AudioTrack& lb, AudioTrack& mb);

// The settings value of "mic_delay_ms" as whole milliseconds: numbers truncated, a text holding a
// decimal integer taken as that integer, true as 1, anything else 0.
std::int64_t manual_mic_delay_ms(const nlohmann::ordered_json& value);

}  // namespace quillora::audio
