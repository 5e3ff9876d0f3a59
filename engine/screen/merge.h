#pragma once

#include <filesystem>

#include "engine/screen/merge_plan.h"

namespace quillora::screen {

// Lays the raw screen video on the session audio into output_path with an ffmpeg child, as the
// plan says. True when output_path holds the merged file; false (ffmpeg missing, failing or out of
// time) leaves no output behind. The two inputs are never touched. A malformed plan throws before
// ffmpeg starts.
bool _merge_in_subprocess(const std::filesystem::path& video_path, const std::filesystem::path& audio_path,
                          const std::filesystem::path& output_path, const MergePlan& plan);

// Deletes output_path if it exists; never throws.
void _discard_partial_output(const std::filesystem::path& output_path);

}  // namespace quillora::screen
