#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/screen/screen_constants.h"
#include "engine/screen/screen_recorder.h"

namespace quillora::screen {

// Records one monitor with an ffmpeg child (grab, scale, encode all in ffmpeg) into a Matroska file
// beside the given path (its extension becomes ".mkv"). ffmpeg cannot pause, so pauses are noted
// and cut out at merge time; ffmpeg's progress reports give the first frame's time on the clock.
//
// Locks: every member may be called from any thread and none needs a lock of the caller's. `pause`,
// `resume`, `request_stop` (which writes "q" to ffmpeg's pipe), `error`, `merge_plan`,
// `keep_merge_inputs` and the figures take the recorder's one lock briefly, also taken by its reader
// thread for each progress line; `wait` takes none and blocks until ffmpeg has ended. The kept merge
// inputs are written by the reader thread, outside the lock.
class FfmpegScreenRecorder final : public ScreenRecorder {
public:
    // After "q" on its input, ffmpeg gets this long to finish its file before it is killed.
    static constexpr double STOP_GRACE_SECONDS = 30.0;

    explicit FfmpegScreenRecorder(const std::filesystem::path& output_path, int monitor = 1, int fps = SCREEN_FPS);
    ~FfmpegScreenRecorder() override;  // a recording still running is asked to stop
    FfmpegScreenRecorder(const FfmpegScreenRecorder&) = delete;
    FfmpegScreenRecorder& operator=(const FfmpegScreenRecorder&) = delete;

    void start() override;
    void pause() override;
    void resume() override;
    void request_stop() override;
    void wait(double timeout_seconds = 60.0) override;
    bool ended() const override;
    std::optional<std::string> error() const override;
    const std::filesystem::path& output_path() const override;
    MergePlan merge_plan(std::optional<double> audio_origin) override;
    void keep_merge_inputs(const std::filesystem::path& path, std::optional<double> audio_origin) override;

    int monitor() const;
    int fps() const;
    int frames() const;                              // frames of ffmpeg's last report
    std::optional<double> first_frame_wall() const;  // clock reading of the first frame

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillora::screen
