#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "controller/session_services.h"
#include "engine/common/event.h"

namespace quillora::testing {

// An audio recorder that hands back a track of a chosen length; start may be made to fail. With a
// spool size it keeps a real spool file of up to that many bytes (as many as the disk takes).
class FakeAudioCapture final : public controller::AudioCapture {
public:
    explicit FakeAudioCapture(std::size_t samples = 16000, std::optional<std::size_t> spool_size = std::nullopt)
        : samples_(samples), spool_size_(spool_size) {}
    void start() override;
    void pause() override { ++pauses; }
    void resume() override { ++resumes; }
    audio::AudioTrack stop() override;
    double level_lb() const override { return lb; }
    double level_mic() const override { return mic; }
    std::optional<double> timeline_origin() const override { return origin; }
    void spool_to(const std::filesystem::path& path) override;
    void discard_spool() override;
    bool spool_safe() const override { return safe; }
    std::uintmax_t spool_bytes() const override;

    std::optional<std::string> start_failure;  // thrown as audio::RecorderStartError
    bool stop_throws = false;
    std::atomic<int> pauses{0}, resumes{0}, stops{0};
    std::atomic<double> lb{0.12345}, mic{0.5555};
    std::optional<double> origin;
    std::atomic<bool> safe{true};
    std::atomic<int> spool_discards{0};

private:
    std::size_t samples_;
    std::optional<std::size_t> spool_size_;
    std::filesystem::path spool_path_;
};

// A screen recorder that writes a small file at its path when asked to stop.
class FakeScreenRecorder final : public screen::ScreenRecorder {
public:
    FakeScreenRecorder(std::filesystem::path path, bool writes_file) : path_(std::move(path)), writes_file_(writes_file) {}
    void start() override;
    void pause() override { ++pauses; }
    void resume() override { ++resumes; }
    void request_stop() override;
    void wait(double) override { ++waits; }
    bool ended() const override { return has_ended; }
    std::optional<std::string> error() const override { return failure; }
    const std::filesystem::path& output_path() const override { return path_; }
    screen::MergePlan merge_plan(std::optional<double>) override { return {{"mode", "legacy"}}; }

    bool start_throws = false;
    std::optional<std::string> failure;
    std::atomic<bool> has_ended{false};
    std::atomic<int> pauses{0}, resumes{0}, stop_requests{0}, waits{0};

private:
    std::filesystem::path path_;
    bool writes_file_;
};

// Every service faked: no device, no ffmpeg, no thread pool; what was asked is recorded.
struct FakeWorld {
    FakeWorld();
    controller::SessionServices services();

    std::filesystem::path recordings;
    std::size_t samples = 16000;
    std::optional<std::size_t> spool_size;  // none: the recorder keeps no spool file
    std::optional<std::string> mic_failure;
    bool screen_writes_file = true;
    bool screen_start_throws = false;
    bool merge_succeeds = true;
    bool threads_fail = false;
    bool capture_available = true;
    bool has_key = true;
    audio::AudioDeviceList audio_devices;
    std::optional<std::string> loopback_name = "out.monitor";
    std::vector<platform::MonitorRect> monitors;

    std::mutex mutex;
    std::vector<std::string> pushes;  // "ts state [error]"
    std::shared_ptr<FakeAudioCapture> last_audio;
    std::shared_ptr<FakeScreenRecorder> last_screen;
    std::vector<bool> screen_kinds;   // use_ffmpeg of each screen recorder made
    std::atomic<int> capability_questions{0};
    // While set, the capability question blocks until the event is set (a slow ffmpeg probe).
    common::Event* capability_gate = nullptr;
    std::unique_ptr<platform::ProcessTreeCpu> cpu_meter;  // handed to the controller once
};

// A CPU meter with scripted readings.
class FakeCpuMeter final : public platform::ProcessTreeCpu {
public:
    double sample_percent() override;
    int logical_processors() const override { return processors; }
    std::vector<std::optional<double>> readings;  // none: the reading throws
    int processors = 4;
    std::atomic<int> samples{0};
};

}  // namespace quillora::testing
