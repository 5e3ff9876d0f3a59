#pragma once

#include <filesystem>
#include <vector>

namespace quillora::screen {

// At start: an ffmpeg screen recorder that a run which has ended (killed, crashed) left recording into
// recordings_dir ("video_raw_<ts>.mkv") is stopped with SIGTERM, which lets ffmpeg close its file, so
// that the video is whole and kept beside its call; one that does not end within a few seconds is
// killed. A recorder whose session a live run still holds (its timestamp's claim) is left alone.
// Logs each one. Answers the videos of the recorders stopped. Never throws.
std::vector<std::filesystem::path> stop_leftover_screen_recorders(const std::filesystem::path& recordings_dir);

}  // namespace quillora::screen
