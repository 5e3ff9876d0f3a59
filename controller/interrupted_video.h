#pragma once

#include <filesystem>
#include <string>

namespace quillora::controller {

// The raw screen video of session ts that a run which died left in recordings_dir (video_raw_<ts>.mkv
// or .mp4), merged with the call's WAV into call_<ts>.mp4 as a stop would, cut at the pauses its
// recorder kept (kept_merge_inputs.h); the raw video is deleted once the merge is whole. When the cut
// merge fails, a merge that copies the video uncut gives a finished copy beside the raw video, which
// stays. Nothing is done without a raw video or when call_<ts>.mp4 exists. Never throws.
void finish_interrupted_video(const std::filesystem::path& recordings_dir, const std::string& ts,
                              const std::filesystem::path& wav);

}  // namespace quillora::controller
