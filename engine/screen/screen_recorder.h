#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/screen/merge_plan.h"

namespace quillora::screen {

// What the session controller uses of either screen recorder. Nothing here throws for capture or
// encoding problems: they end up in error(). Members are safe from any thread; they hold their own
// locks only briefly, except `wait`, which blocks (see each recorder for its locks).
class ScreenRecorder {
public:
    virtual ~ScreenRecorder() = default;

    // Starts recording on background threads and returns at once.
    virtual void start() = 0;
    // The time from pause() to resume() is left out of the merged video.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Returns at once; the recording then finishes and completes its file.
    virtual void request_stop() = 0;
    // Blocks until the recording has ended or timeout_seconds have passed (it does not say which).
    virtual void wait(double timeout_seconds) = 0;
    // True once the recording has ended, asked to or not (ffmpeg failing, a full disk). Never blocks.
    virtual bool ended() const = 0;
    // Empty when the run went well; else a text for the log.
    virtual std::optional<std::string> error() const = 0;
    // Where the raw video is written.
    virtual const std::filesystem::path& output_path() const = 0;
    // How to lay the raw video on audio whose sample 0 was taken at audio_origin (clock seconds).
    virtual MergePlan merge_plan(std::optional<double> audio_origin) = 0;
    // From now on keeps what merge_plan needs in a file at path (kept_merge_inputs.h), written again on
    // the recorder's own thread soon after it changes (the first frame, each pause and resume), so that
    // the video of a run that dies can still be cut. Returns at once. A recorder whose video holds no
    // paused time keeps nothing.
    virtual void keep_merge_inputs(const std::filesystem::path& /*path*/, std::optional<double> /*audio_origin*/) {}
};

}  // namespace quillora::screen
