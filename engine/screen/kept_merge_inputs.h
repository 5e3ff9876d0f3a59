#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/screen/ffmpeg_merge_plan.h"
#include "engine/screen/merge_plan.h"

namespace quillora::screen {

// What the merge of a recording's screen video needs to cut it as a stop would, kept on disk beside
// the call's spool while it is recorded (".call_<ts>.merge.json"), so that the call of a run that
// dies is still cut at its pauses. Clock seconds (common::monotonic_seconds), which hold from one run
// to the next of the same boot, and whose differences alone the plan uses:
//   {"first_frame": s or null, "audio_origin": s or null, "pauses": [[start, end or null], ...], "fps": n}
struct KeptMergeInputs {
    std::optional<double> first_frame_wall;
    std::optional<double> audio_origin;
    std::vector<PauseInterval> pauses;
    int fps = 0;
};

// Where the inputs of session ts are kept in recordings_dir.
std::filesystem::path kept_merge_inputs_path(const std::filesystem::path& recordings_dir, const std::string& ts);

// Deletes the inputs kept for session ts, once its video is merged or its call given up. Never throws.
void remove_kept_merge_inputs(const std::filesystem::path& recordings_dir, const std::string& ts);

// Writes the file anew, atomically. Throws std::system_error when it cannot.
void write_kept_merge_inputs(const std::filesystem::path& path, const KeptMergeInputs& inputs);

// The inputs kept at path; none when there is no such file or it cannot be read as one. Never throws.
std::optional<KeptMergeInputs> read_kept_merge_inputs(const std::filesystem::path& path);

// The plan of a recording that ended with its run: a pause still open then lasts to the video's end.
MergePlan plan_after_interruption(const KeptMergeInputs& inputs);

}  // namespace quillora::screen
