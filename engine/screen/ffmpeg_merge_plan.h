#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "engine/screen/merge_plan.h"

namespace quillora::screen {

// One pause on the monotonic clock; end is empty while it lasts.
struct PauseInterval {
    double start = 0.0;
    std::optional<double> end;
};

// The plan of the ffmpeg recorder: the video's start against the audio and the paused stretches on
// the video's own time line ("copy" without pauses, "cut" with them). now closes an open pause.
MergePlan ffmpeg_merge_plan(std::optional<double> first_frame_wall, const std::vector<PauseInterval>& pauses,
                            std::optional<double> audio_origin, double now, int fps);

}  // namespace quillora::screen
