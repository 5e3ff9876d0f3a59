#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/audio_device.h"
#include "engine/audio/audio_device_list.h"
#include "engine/audio/audio_track.h"
#include "engine/screen/merge_plan.h"
#include "engine/screen/screen_recorder.h"
#include "platform/monitors.h"
#include "platform/process_cpu.h"

namespace quillora::recap {
class OpenAIClient;
}

namespace quillora::controller {

// The audio recorder as the controller drives it (audio::AudioRecorder in the program).
class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // Throws audio::RecorderStartError, whose text is meant for the user, with nothing left open.
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Ends the captures and answers the mixed track; may throw when the mix fails.
    virtual audio::AudioTrack stop() = 0;
    // Peak levels in [0, 1]; readable from any thread without a lock.
    virtual double level_lb() const = 0;
    virtual double level_mic() const = 0;
    // The clock instant that sample 0 stands for; none before start.
    virtual std::optional<double> timeline_origin() const = 0;
    // Keeps the capture in a spool file at path as well, so that the call survives a run that dies
    // (audio/capture_spool.h); throws std::system_error when it cannot be made. A capture without a
    // spool ignores both.
    virtual void spool_to(const std::filesystem::path&) {}
    // Deletes the spool once the call's WAV is written. Never throws.
    virtual void discard_spool() {}
    // Whether the call is kept safe on disk as it comes: false while its spool cannot be made or
    // cannot grow (a full disk). A capture without a spool answers true. Any thread; never blocks long.
    virtual bool spool_safe() const { return true; }
    // The bytes the spool takes on disk now; 0 without one. Any thread.
    virtual std::uintmax_t spool_bytes() const { return 0; }
};

using AudioCaptureFactory =
    std::function<std::shared_ptr<AudioCapture>(const std::optional<audio::DeviceInfo>& loopback, std::optional<int> mic)>;
// Makes (does not start) a screen recorder for path: the ffmpeg recorder when use_ffmpeg, else the
// frame-grabbing one.
using ScreenRecorderFactory = std::function<std::shared_ptr<screen::ScreenRecorder>(
    const std::filesystem::path& path, int monitor, bool use_ffmpeg)>;
// True when output holds the merged file; false leaves none. Throws only before ffmpeg starts.
using MergeFunction = std::function<bool(const std::filesystem::path& video, const std::filesystem::path& audio,
                                         const std::filesystem::path& output, const screen::MergePlan& plan)>;
// Records a session's state for the browser extension; never throws.
using StatusPush = std::function<void(const std::string& ts, const std::string& state,
                                      const std::optional<std::string>& recap, const std::optional<std::string>& error)>;
// Starts a detached background thread running body; throws std::system_error when it cannot.
using ThreadStarter = std::function<void(std::string name, std::function<void()> body)>;

// What the controller uses of the rest of the program. The real ones come from
// real_session_services(); tests replace the members whose device is not the point.
struct SessionServices {
    std::function<std::shared_ptr<recap::OpenAIClient>()> make_client;
    // The CPU meter of this process and its descendants; throws when the facility is missing.
    std::function<std::unique_ptr<platform::ProcessTreeCpu>()> open_cpu_meter;
    AudioCaptureFactory make_audio;
    ScreenRecorderFactory make_screen;
    MergeFunction merge;
    StatusPush push_status;
    std::function<audio::AudioDeviceList()> list_audio_devices;
    std::function<audio::LoopbackChoice()> find_loopback;
    // Entry 0 covers all monitors; throws std::runtime_error when the desktop cannot be reached.
    std::function<std::vector<platform::MonitorRect>()> list_monitors;
    std::function<std::optional<std::filesystem::path>()> find_ffmpeg;
    std::function<bool()> ffmpeg_capture_available;
    ThreadStarter start_thread;
    // Where the session files go (foundation::RECORDINGS_DIR in the program).
    std::function<std::filesystem::path()> recordings_dir;
};

// The program's own services: the sound server's inputs (PortAudio's devices where no server
// answers) and its monitor source as loopback, XRandR, the two screen recorders, the ffmpeg merge,
// the extension status store, /proc.
SessionServices real_session_services();

}  // namespace quillora::controller
