#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace quillora::backend {

inline constexpr std::size_t MAX_LISTED_RECORDINGS = 30;

// The archived recordings that still lack a recap, newest first, at most 30: one row
// {"ts", "date", "size_mb"} per recordings/call_<ts>.wav without recaps/recap_<ts>.txt, and per kept
// original of a failed upload conversion (engine/common/kept_original.h) without a WAV, measured by
// its own size: POST /reprocess converts it again; not while the disk is full, where that could only
// fail again (ffmpeg_output_check.h's disk_is_full). Transcription pieces (a ts holding "_part"),
// originals still being converted and files that vanish while being listed are left out.
nlohmann::ordered_json recordings_awaiting_recap(const std::filesystem::path& recordings_dir,
                                       const std::filesystem::path& recaps_dir);


}  // namespace quillora::backend
