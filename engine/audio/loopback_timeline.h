#pragma once

#include <span>
#include <vector>

#include "engine/audio/audio_track.h"
#include "engine/audio/capture_buffers.h"
#include "engine/audio/pcm_run_cursor.h"

namespace quillora::audio {

// The loopback track on the wall-clock timeline: a lasting rise of the settled lag between a read's
// end time and the audio collected so far is filled with silence right before the buffer that
// revealed it; a read stall that catches up again adds nothing. Lists of unequal length are only
// concatenated (with a warning).
AudioTrack _rebuild_loopback_timeline(std::span<const PcmBuffer> chunks, std::span<const double> ts);

// The rebuilt track without its samples: the silence filled in before some chunks (none when the
// lists are only concatenated) and the length. Writes the same log records as
// _rebuild_loopback_timeline.
struct LoopbackLayout {
    std::vector<SilenceInsert> silences;  // in chunk order
    std::size_t length = 0;
};
LoopbackLayout plan_loopback_timeline(std::span<const PcmBuffer> chunks, std::span<const double> ts);

// For each i, the minimum of values[i .. i + window - 1], the window cut short at the end.
std::vector<double> sliding_minimum(std::span<const double> values, std::size_t window);

}  // namespace quillora::audio
