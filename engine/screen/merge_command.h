#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/screen/merge_plan.h"

namespace quillora::screen {

inline constexpr int MERGE_TIMEOUT_MIN_SEC = 900;
inline constexpr double MERGE_TIMEOUT_PER_SEC = 2.0;

// The whole ffmpeg argument list (executable first) that lays the video on the audio as the plan
// says: "copy" shifts the copied video, "cut" removes the paused stretches and re-encodes,
// anything else re-encodes at the measured frame rate. Throws std::invalid_argument for a plan
// whose values have the wrong type; the plan itself is never changed.
std::vector<std::string> _merge_command(const std::string& ffmpeg, const std::filesystem::path& video_path,
                                        const std::filesystem::path& audio_path,
                                        const std::filesystem::path& output_path, const MergePlan& plan);

// Time limit in seconds for merging a call of this audio: twice its length, at least 900 s; an
// unreadable WAV counts as empty.
int _merge_timeout_for(const std::filesystem::path& audio_path);

}  // namespace quillora::screen
