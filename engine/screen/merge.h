#pragma once

#include <filesystem>

#include "engine/screen/merge_plan.h"

namespace quillora::screen {

// Lays the raw screen video on the session audio into output_path with an ffmpeg child, as the
// plan says. ffmpeg writes under a temporary name beside output_path, which the file takes only once
// it proved whole (engine/common/ffmpeg_output_check.h), so true means output_path holds the whole
// merged file; false (ffmpeg missing, failing, out of time, or a cut output, as on a full disk)
// leaves no output behind. The two inputs are never touched. A malformed plan, or a temporary name
// that cannot be made, throws before ffmpeg starts.
bool _merge_in_subprocess(const std::filesystem::path& video_path, const std::filesystem::path& audio_path,
                          const std::filesystem::path& output_path, const MergePlan& plan);

// Deletes output_path if it exists; never throws.
void _discard_partial_output(const std::filesystem::path& output_path);

}  // namespace quillora::screen
