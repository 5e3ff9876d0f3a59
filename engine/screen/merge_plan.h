#pragma once

#include <nlohmann/json.hpp>

namespace quillora::screen {

// How to lay a raw screen video on the session audio; made by a recorder's merge_plan and read
// only by the merge. Keys, each optional:
//   "mode"   "copy", "cut" or "legacy" (anything else counts as "legacy"; default "legacy")
//   "offset" seconds from audio sample 0 to the first video frame (default 0.0)
//   "cuts"   [[start, end], ...] paused stretches on the video's own time line (default none)
//   "fps"    frame rate of the raw video (default SCREEN_FPS)
//   "fps_in" measured frame rate of a frame-grabbed video; 0 or less: not measured (default 0.0)
using MergePlan = nlohmann::ordered_json;

}  // namespace quillora::screen
