/*
 * Stands in for the recorders, the CPU meter and the outside services that the controller is
 * given. FakeWorld::services() returns a set of lambdas that hold the world by pointer, so the
 * world must outlive the controller, and a field changed by a test takes effect at the next call.
 * The recorders they make are kept in last_audio and last_screen, and pushes are logged, all under
 * the world's mutex because worker threads may call in. Failures are switched on through plain
 * fields and appear as exceptions or as a false result.
 */
#include "tests/controller/fake_session_services.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "engine/audio/audio_recorder.h"
#include "engine/foundation/threads.h"
#include "engine/recap/openai_client.h"
#include "tests/support/temp_dir.h"

namespace quillora::testing {

void FakeAudioCapture::start() {
    if (start_failure) throw audio::RecorderStartError(*start_failure);
}

audio::AudioTrack FakeAudioCapture::stop() {
    // Counted before the throw, so a stop that fails is counted too.
    ++stops;
    if (stop_throws) throw std::runtime_error("mix failed");
    return audio::AudioTrack(samples_, 0.25f);
}

void FakeAudioCapture::spool_to(const std::filesystem::path& path) {
    // Without a size no path is remembered, and the empty path tells discard_spool and spool_bytes
    // that there is no spool.
    if (!spool_size_) return;
    spool_path_ = path;
    // Written in pieces, as far as the disk takes them, as a spool that stops at a full disk.
    std::ofstream out(path, std::ios::binary);
    const std::string piece(4096, 's');
    // A size of 10000 is written as 4096, 4096 and 1808 bytes. The flush after each piece makes a
    // full disk show in the stream at once, which ends the loop.
    for (std::size_t written = 0; written < *spool_size_ && out; written += piece.size())
        out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), *spool_size_ - written))) << std::flush;
}

void FakeAudioCapture::discard_spool() {
    // Counts the request even when there is no spool to remove.
    ++spool_discards;
    if (spool_path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(spool_path_, ec);
}

std::uintmax_t FakeAudioCapture::spool_bytes() const {
    std::error_code ec;
    const std::uintmax_t bytes = spool_path_.empty() ? 0 : std::filesystem::file_size(spool_path_, ec);
    // On an error file_size returns the largest possible value, so it has to be turned into 0
    // here.
    return ec ? 0 : bytes;
}

void FakeScreenRecorder::start() {
    // The same error that std::thread throws when no thread can be started.
    if (start_throws) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                              "no thread for the screen");
}

void FakeScreenRecorder::request_stop() {
    ++stop_requests;
    // The file appears only when a stop is requested, so there is no video on disk before that.
    if (writes_file_) std::ofstream(path_, std::ios::binary) << std::string(1000, 'v');
}

double FakeCpuMeter::sample_percent() {
    // The count goes up before a possible throw. Once the script is used up, readings are 0.0.
    const int i = samples++;
    const std::optional<double> r = i < static_cast<int>(readings.size()) ? readings[i] : std::optional<double>(0.0);
    if (!r) throw std::runtime_error("process table unreadable");
    return *r;
}

FakeWorld::FakeWorld() : recordings(test_home() / "appdata" / "Quillora" / "recordings") {
    audio_devices.devices = {{"hw speakers", 0, 48000}, {"pulse", 32, 44100}, {"USB mic", 1, 16000}};
    audio_devices.default_input = 1;
    // The first rectangle spans the other two: 1920 + 1280 = 3200 wide, and 1080 is the greater
    // height.
    monitors = {{0, 0, 3200, 1080}, {0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
}

controller::SessionServices FakeWorld::services() {
    controller::SessionServices s;
    s.make_client = [this]() -> std::shared_ptr<recap::OpenAIClient> {
        if (!has_key) return nullptr;
        return std::make_shared<recap::OpenAIClient>("sk-test", "http://127.0.0.1:9");
    };
    s.open_cpu_meter = [this]() -> std::unique_ptr<platform::ProcessTreeCpu> {
        if (!cpu_meter) throw std::runtime_error("no process statistics");
        // The move leaves cpu_meter null, so a second request throws as if there were no meter.
        return std::move(cpu_meter);
    };
    s.make_audio = [this](const std::optional<audio::DeviceInfo>&, std::optional<int>) {
        auto a = std::make_shared<FakeAudioCapture>(samples, spool_size);
        // The failure is only stored here; it is thrown when the recorder is started.
        a->start_failure = mic_failure;
        std::lock_guard lock(mutex);
        last_audio = a;
        return std::shared_ptr<controller::AudioCapture>(a);
    };
    s.make_screen = [this](const std::filesystem::path& path, int, bool use_ffmpeg) {
        // The ffmpeg recorder writes .mkv, so its output_path differs from the path that was asked
        // for.
        auto r = std::make_shared<FakeScreenRecorder>(use_ffmpeg ? std::filesystem::path(path).replace_extension(".mkv")
                                                                 : path,
                                                      screen_writes_file);
        r->start_throws = screen_start_throws;
        std::lock_guard lock(mutex);
        last_screen = r;
        screen_kinds.push_back(use_ffmpeg);
        return std::shared_ptr<screen::ScreenRecorder>(r);
    };
    s.merge = [this](const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path& out,
                     const screen::MergePlan&) {
        // A failed merge leaves no output file.
        if (merge_succeeds) std::ofstream(out, std::ios::binary) << std::string(3000, 'm');
        return merge_succeeds;
    };
    s.push_status = [this](const std::string& ts, const std::string& state, const std::optional<std::string>&,
                           const std::optional<std::string>& error) {
        std::lock_guard lock(mutex);
        pushes.push_back(ts + " " + state + (error ? " " + *error : ""));
    };
    s.list_audio_devices = [this] { return audio_devices; };
    s.find_loopback = [this] {
        audio::LoopbackChoice c;
        if (loopback_name) c = {audio::DeviceInfo{*loopback_name, 2, 48000, true}, 7};
        return c;
    };
    s.list_monitors = [this] { return monitors; };
    s.find_ffmpeg = [] { return std::optional<std::filesystem::path>("/usr/bin/ffmpeg"); };
    s.ffmpeg_capture_available = [this] {
        // Counted before the wait, so a test can see that the question was asked while the answer
        // is still held back.
        ++capability_questions;
        // wait_for gives false on a timeout, so the loop goes on until the event is set and never
        // gives up by itself.
        if (capability_gate)
            while (!capability_gate->wait_for(60.0)) {
            }
        return capture_available;
    };
    s.start_thread = [this](std::string name, std::function<void()> body) {
        // Thrown in the caller's thread, before the body has run at all.
        if (threads_fail)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
        foundation::start_background_thread(std::move(name), std::move(body));
    };
    s.recordings_dir = [this] { return recordings; };
    return s;
}

}  // namespace quillora::testing
