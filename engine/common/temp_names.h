#pragma once

#include <array>
#include <string_view>

namespace quillora::common {

// The name prefixes of this program's own files and folders in the system's temporary folder, in
// one table, so that the start-up sweep (crash_leftovers.h) removes exactly these and nothing else.
inline constexpr std::string_view TEMP_UPLOAD = "quillora-upload-";          // one upload as received
inline constexpr std::string_view TEMP_FFMPEG_ERRORS = "quillora-ffmpeg-";   // an upload conversion's error output
inline constexpr std::string_view TEMP_MERGE_ERRORS = "quillora-merge-";     // a merge's error output
inline constexpr std::string_view TEMP_TRANSCRIBE = "quillora_transcribe_";  // the chunks of one transcription
inline constexpr std::string_view TEMP_DIARIZATION = "quillora_diarization_";  // the diarization script

inline constexpr std::array<std::string_view, 5> TEMP_PREFIXES = {
    TEMP_UPLOAD, TEMP_FFMPEG_ERRORS, TEMP_MERGE_ERRORS, TEMP_TRANSCRIBE, TEMP_DIARIZATION};

}  // namespace quillora::common
