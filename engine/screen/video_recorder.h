#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/screen/screen_constants.h"
#include "engine/screen/screen_recorder.h"

namespace quillora::screen {

// The fall-back screen recorder: grabs one monitor itself and writes an "mp4v" video with OpenCV.
// A capture thread keeps only the latest grab; a writer thread writes exactly fps frames per real
// second on a wall-clock schedule (repeating the latest grab when capture lags), so that the video
// spans the real time recorded and stays in step with the audio.
//
// Locks: every member may be called from any thread and none needs a lock of the caller's. `start`,
// `error` and the figures take the recorder's own locks for a moment only; `stop` and `wait` take
// none but block until the threads end, so a caller must not hold a lock those threads' owner needs.
class VideoRecorder final : public ScreenRecorder {
public:
    explicit VideoRecorder(const std::filesystem::path& output_path, int fps = VIDEO_FPS, int monitor = 1);
    ~VideoRecorder() override;  // a recording still running is asked to stop
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // Starts a run; again only once both threads of the previous run have ended.
    void start() override;
    // Asks both threads to stop and waits for them (at most 120 s each).
    void stop();
    void request_stop() override;
    // Blocks until both threads have ended (so the display is let go) or the time is up.
    void wait(double timeout_seconds = 120.0) override;
    // {"mode": "legacy", "fps_in": actual_fps()}; the legacy merge does not shift the video.
    MergePlan merge_plan(std::optional<double> audio_origin) override;
    void pause() override;
    void resume() override;
    bool ended() const override;
    std::optional<std::string> error() const override;
    // Frames written per second of recorded time; the nominal rate until a run has measured it.
    double actual_fps() const;

    const std::filesystem::path& output_path() const override;
    int fps() const;
    int monitor() const;
    int frame_count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillora::screen
