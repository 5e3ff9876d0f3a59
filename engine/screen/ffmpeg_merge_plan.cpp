/*
 * Converts wall-clock pauses into cuts measured from the first video frame, along with the shift
 * between audio and video.
 */
#include "engine/screen/ffmpeg_merge_plan.h"

#include <algorithm>

#include "engine/common/python_number.h"

namespace quillora::screen {

MergePlan ffmpeg_merge_plan(std::optional<double> first_frame_wall, const std::vector<PauseInterval>& pauses,
                            std::optional<double> audio_origin, double now, int fps) {
    // With no first frame there is no zero point, so pauses are ignored.
    if (!first_frame_wall)
        return MergePlan{{"mode", "copy"}, {"offset", 0.0}, {"cuts", nlohmann::ordered_json::array()}};
    const double ff = *first_frame_wall;
    auto cuts = nlohmann::ordered_json::array();
    for (const auto& pause : pauses) {
        const double a = pause.start - ff;
        // A pause still open ends at now.
        const double b = pause.end.value_or(now) - ff;
        // With the first frame at 100, a pause 98–103 becomes the cut 0–3, and one over by 100 is
        // dropped.
        if (b > 0)
            cuts.push_back({common::round_half_even(std::max(0.0, a), 3), common::round_half_even(b, 3)});
    }
    const double offset = audio_origin ? ff - *audio_origin : 0.0;
    return MergePlan{{"mode", cuts.empty() ? "copy" : "cut"},
                     {"offset", common::round_half_even(offset, 3)},
                     {"cuts", cuts},
                     {"fps", fps}};
}

}  // namespace quillora::screen
