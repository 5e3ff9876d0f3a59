#pragma once

#include <optional>
#include <string_view>

namespace quillora::screen {

// How many frame durations ffmpeg's reported "out_time_us" runs ahead of the start of the last
// written frame. ffmpeg 5.1 reports the last muxed packet's timestamp, i.e. the start of that frame
// (measured in the recorder's integration test), so nothing is added.
inline constexpr double OUT_TIME_FRAMES_AHEAD = 0.0;

// Follows ffmpeg's "-progress" output and estimates, on the monotonic clock, when the first frame
// was grabbed: each report is read after its last frame was grabbed, so the smallest
// (read time - frame timestamp) over the run is the best estimate.
class FfmpegProgress {
public:
    explicit FfmpegProgress(int fps) : fps_(fps) {}

    // One line of the progress output (without or with its line end), read at clock reading now.
    void on_line(std::string_view line, double now);

    std::optional<double> first_frame_wall() const { return first_frame_wall_; }
    // Frame count of the last report that carried an output time.
    int frames() const { return frames_; }

private:
    int fps_;
    long long frame_ = 0;
    std::optional<double> first_frame_wall_;
    int frames_ = 0;
};

}  // namespace quillora::screen
