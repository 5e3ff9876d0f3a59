/*
 * Binds the controller's service table to the real devices and tools. Each member is a function,
 * so nothing is opened or probed while the table is built; the work happens when the controller
 * calls it. The audio recorder goes through an adapter that fits it to the AudioCapture interface.
 */
#include "controller/session_services.h"

#include "backend/extension_bridge.h"
#include "engine/audio/audio_recorder.h"
#include "engine/audio/loopback_device_search.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/threads.h"
#include "engine/foundation/tool_discovery.h"
#include "engine/recap/openai_client.h"
#include "engine/screen/ffmpeg_probe.h"
#include "engine/screen/ffmpeg_screen_recorder.h"
#include "engine/screen/merge.h"
#include "engine/screen/screen_constants.h"
#include "engine/screen/video_recorder.h"

namespace quillora::controller {
namespace {

// Passes each call straight to the recorder it owns and keeps no state of its own. It also
// overrides the spool methods that have defaults: without that, spool_to would do nothing and
// spool_safe would answer true for a call that is not on disk.
class RecorderCapture final : public AudioCapture {
public:
    // An empty loopback or mic is passed on as it is; capture begins with start(), not here.
    RecorderCapture(const std::optional<audio::DeviceInfo>& loopback, std::optional<int> mic) : recorder_(loopback, mic) {}
    void start() override { recorder_.start(); }
    void pause() override { recorder_.pause(); }
    void resume() override { recorder_.resume(); }
    audio::AudioTrack stop() override { return recorder_.stop(); }
    double level_lb() const override { return recorder_.level_lb(); }
    double level_mic() const override { return recorder_.level_mic(); }
    std::optional<double> timeline_origin() const override { return recorder_.timeline_origin(); }
    void spool_to(const std::filesystem::path& path) override { recorder_.spool_to(path); }
    void discard_spool() override { recorder_.discard_spool(); }
    bool spool_safe() const override { return recorder_.spool_safe(); }
    std::uintmax_t spool_bytes() const override { return recorder_.spool_bytes(); }

private:
    audio::AudioRecorder recorder_;
};

}  // namespace

SessionServices real_session_services() {
    SessionServices s;
    // Makes a client at each call, which is how the controller gets a fresh one after a new key is
    // saved.
    s.make_client = [] { return recap::openai_client(); };
    s.open_cpu_meter = [] { return platform::open_own_process_tree_cpu(); };
    s.make_audio = [](const std::optional<audio::DeviceInfo>& loopback, std::optional<int> mic) {
        return std::make_shared<RecorderCapture>(loopback, mic);
    };
    s.make_screen = [](const std::filesystem::path& path, int monitor,
                       bool use_ffmpeg) -> std::shared_ptr<screen::ScreenRecorder> {
        // The choice rests on the flag alone, so the caller must have asked
        // ffmpeg_capture_available first. Either recorder is returned unstarted, with the same
        // path and monitor.
        if (use_ffmpeg) return std::make_shared<screen::FfmpegScreenRecorder>(path, monitor);
        return std::make_shared<screen::VideoRecorder>(path, screen::VIDEO_FPS, monitor);
    };
    s.merge = screen::_merge_in_subprocess;
    s.push_status = [](const std::string& ts, const std::string& state, const std::optional<std::string>& recap,
                       const std::optional<std::string>& error) { backend::_bridge_status(ts, state, recap, error); };
    s.list_audio_devices = audio::list_audio_devices;
    s.find_loopback = audio::find_wasapi_loopback;
    s.list_monitors = platform::list_monitors;
    s.find_ffmpeg = foundation::find_ffmpeg;
    s.ffmpeg_capture_available = screen::_ffmpeg_capture_available;
    // The name and body are moved along, so whatever the body captured lives on with the thread
    // rather than with the caller.
    s.start_thread = [](std::string name, std::function<void()> body) {
        foundation::start_background_thread(std::move(name), std::move(body));
    };
    // The folder is read at each call, not once when the table is built.
    s.recordings_dir = [] { return foundation::RECORDINGS_DIR; };
    return s;
}

}  // namespace quillora::controller
