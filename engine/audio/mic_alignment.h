#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/audio/audio_track.h"

namespace quillora::audio {

// Lines the microphone up with the loopback: a confident automatic lag estimate, else the manual
// "mic_delay_ms" of the settings file (read afresh). A late microphone loses its first samples, an
// early one the loopback loses its first samples; at least one second of the trimmed track stays.
void _align_streams(AudioTrack& lb, AudioTrack& mb);

// The settings value of "mic_delay_ms" as whole milliseconds: numbers truncated, a text holding a
// decimal integer taken as that integer, true as 1, anything else 0.
std::int64_t manual_mic_delay_ms(const nlohmann::ordered_json& value);

}  // namespace quillora::audio
