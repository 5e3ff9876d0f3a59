#pragma once

#include <cstddef>
#include <span>

#include "engine/audio/audio_track.h"

namespace quillora::audio {

// new_length samples taken by linear interpolation (in double precision) at positions spread evenly
// from the first input sample to the last, both included. A new length of 1 gives the first sample,
// 0 an empty track; an empty input gives new_length zeros.
AudioTrack interpolate_evenly(std::span<const float> input, std::size_t new_length);

}  // namespace quillora::audio
