#pragma once

#include <filesystem>
#include <vector>

namespace quillora::common {

// Removes what runs that ended without cleaning up (a crash, a kill) left behind: in recordings_dir,
// files still in the making (partial_file.h) and the screen recorder's error output
// ("video_raw_<ts>.ffmpeg.txt") and the lock files of session timestamps; in temp_dir, the entries named with a prefix of temp_names.h.
// Only entries of this user that no live process marks in use (in_use_mark.h) go, so a second
// instance at work is left alone. Answers the paths removed. Never throws.
std::vector<std::filesystem::path> remove_crash_leftovers(const std::filesystem::path& recordings_dir,
                                                          const std::filesystem::path& temp_dir);

}  // namespace quillora::common
