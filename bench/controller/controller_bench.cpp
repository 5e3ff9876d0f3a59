// The controller's own cost: from stop to the choice for a long call held in memory, the snapshot
// the page polls while recording, and the CPU of a real recording (audio, screen, controller).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_engine.h"
#include "controller/controller.h"
#include "engine/audio/wav_file.h"
#include "engine/common/clock.h"
#include "engine/common/process.h"
#include "engine/recap/openai_client.h"
#include "platform/process_cpu.h"
#include "tests/screen/colour_window.h"
#include "tests/screen/xvfb_server.h"
#include "tests/support/pulse_server.h"

namespace {

using namespace quillora;
using controller::Controller;
using controller::Snapshot;
using Clock = std::chrono::steady_clock;

// Seconds since t0, on a clock that changes of the system time do not move.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Looks up one line of this process's status, such as "VmRSS:"; the number is read past the blanks
// and stops before the unit.
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    // No such field.
    return -1;
}

// A recorder whose capture is already in memory: stop hands the track over without a mix, so the
// figure is the controller's part of the end of a call (the mix is the audio bench's).
class HeldTrack final : public controller::AudioCapture {
public:
    // Takes the track over; stop() then moves it out, so one object serves a single recording.
    explicit HeldTrack(audio::AudioTrack track) : track_(std::move(track)) {}
    void start() override {}
    void pause() override {}
    void resume() override {}
    audio::AudioTrack stop() override { return std::move(track_); }
    // Fixed levels, so polling them costs next to nothing in the figures.
    double level_lb() const override { return 0.25; }
    double level_mic() const override { return 0.5; }
    std::optional<double> timeline_origin() const override { return 0.0; }

private:
    audio::AudioTrack track_;
};

// Starts from the real services and replaces those that would reach sound devices, the network or
// the status display; whatever is not replaced here stays real. `pending` is captured by
// reference, so the caller's pointer must outlive the controller: both callers declare it first,
// which destroys it last.
controller::SessionServices held_services(const std::filesystem::path& folder,
                                          std::shared_ptr<audio::AudioTrack>& pending) {
    controller::SessionServices s = controller::real_session_services();
    // The address is on this machine, so a request made through this client would not leave it.
    s.make_client = [] { return std::make_shared<recap::OpenAIClient>("sk-bench", "http://127.0.0.1:9"); };
    // Moves the samples out instead of copying them, which would double the memory of a long call.
    // The track behind `pending` is used up by the first call, so each controller gets one
    // recording.
    s.make_audio = [&pending](const std::optional<audio::DeviceInfo>&, std::optional<int>) {
        return std::make_shared<HeldTrack>(std::move(*pending));
    };
    s.list_audio_devices = [] { return audio::AudioDeviceList{}; };
    s.find_loopback = [] { return audio::LoopbackChoice{}; };
    s.push_status = [](const std::string&, const std::string&, const std::optional<std::string>&,
                       const std::optional<std::string>&) {};
    // The folder is captured by value, so this one does not depend on the caller's variable.
    s.recordings_dir = [folder] { return folder; };
    return s;
}

// Looks about once a millisecond, which is also the resolution of the times measured with it.
// There is no time limit: ask only for a phase that the session is already on its way to.
void wait_phase(Controller& c, const char* phase) {
    while (c.snapshot()["phase"] != phase) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Measures one end of call from stop() to the choice, then a plain WAV write of the same length to
// set against it. The whole track is held in memory, so long calls need room for it twice: once as
// captured and once for the comparison.
void bench_stop(double hours, const std::filesystem::path& folder) {
    auto pending = std::make_shared<audio::AudioTrack>(static_cast<std::size_t>(hours * 3600 * audio::SAMPLE_RATE));
    // A repeatable pattern between -0.5 and 0.5: sample 0 gives -0.5, and sample 1 gives 1916 /
    // 2000 - 0.5 = 0.458.
    for (std::size_t i = 0; i < pending->size(); ++i) (*pending)[i] = static_cast<float>((i * 7919) % 2001) / 2000.0f - 0.5f;
    const double captured_mb = static_cast<double>(pending->size() * sizeof(float)) / 1e6;
    Controller c(held_services(folder, pending));
    if (c.start(std::nullopt, false, 1)["ok"] != true) {
        std::printf("start failed\n");
        return;
    }
    // Read while the captured track is already resident, and followed by a reset of the peak. The
    // difference taken later is therefore only what ending the call adds.
    const long rss_before = status_kb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto t0 = Clock::now();
    c.stop();
    wait_phase(c, "choice");
    const double to_choice = since(t0);
    // Must be read before the comparison track below is allocated, as that would raise the peak.
    const long peak_extra_kb = status_kb("VmHWM") - rss_before;
    const std::string ts = c.snapshot()["session"]["ts"];
    const auto wav = folder / ("call_" + ts + ".wav");

    // The WAV write alone, on the same track, for comparison.
    const audio::AudioTrack again(static_cast<std::size_t>(hours * 3600 * audio::SAMPLE_RATE), 0.1f);
    const auto t1 = Clock::now();
    // Goes to the same folder as the call's own WAV, so both writes meet the same disk.
    audio::save_wav(again, folder / "alone.wav");
    const double wav_alone = since(t1);
    std::printf("%.1f h call (%.0f MB captured as floats): stop to choice %.2f s, of which writing the %.0f MB WAV "
                "alone takes %.2f s; peak memory beyond the captured track %.0f MB\n",
                hours, captured_mb, to_choice, static_cast<double>(std::filesystem::file_size(wav)) / 1e6, wav_alone,
                static_cast<double>(peak_extra_kb) / 1024.0);
    // Only after the line above has read the size of the call's WAV. Waiting for idle lets the
    // session finish before the controller is destroyed.
    c.decide("discard");
    wait_phase(c, "idle");
    std::filesystem::remove(folder / "alone.wav");
}

// Times single snapshot() calls while a recording is running, 4000 in a row without the pauses a
// page would leave, and keeps the calls meant to take a CPU sample in a second list as well.
void bench_snapshot(const std::filesystem::path& folder) {
    // A short track is enough, as only the polling is measured here.
    auto pending = std::make_shared<audio::AudioTrack>(16000);
    Controller c(held_services(folder, pending));
    c.start(std::nullopt, false, 1);
    // Children as a recording has them (ffmpeg), so that the CPU sample walks a process tree.
    std::vector<common::Child> children;
    // The sleeps last 600 s, so that they are still there for the later polls.
    for (int i = 0; i < 2; ++i) {
        common::SpawnOptions o;
        o.argv = {"sleep", "600"};
        children.push_back(common::Child::spawn(o));
    }
    std::vector<double> all, sampling;
    for (int i = 0; i < 4000; ++i) {
        const bool samples = i % 4 == 0;  // at 2 polls a second, every 4th poll takes a new CPU sample
        if (samples) {
            // Moves the time of the cached sample 3 back so that it looks old to the next
            // snapshot. The lock is released at the end of this block, before the clock starts, so
            // neither the change nor the lock held here is in the figure.
            std::lock_guard lock(c._lock);
            c._cpu_cache.first -= 3.0;
        }
        const auto t0 = Clock::now();
        const Snapshot s = c.snapshot();
        // Taken while `s` is still alive, so freeing the snapshot is not timed.
        const double us = since(t0) * 1e6;
        all.push_back(us);
        if (samples) sampling.push_back(us);
    }
    // Sorts its own copy and rounds the position down: for 4000 values p99 is index 3959, for the
    // 1000 sampling ones 989, and p = 1 is the last. The list must not be empty.
    const auto pct = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    };
    std::printf("snapshot while recording (every 4th with a CPU sample of the process tree): p50 %.0f us, p99 %.0f us, "
                "max %.0f us; the sampling ones alone: p50 %.0f us, p99 %.0f us\n",
                pct(all, 0.5), pct(all, 0.99), pct(all, 1.0), pct(sampling, 0.5), pct(sampling, 0.99));
    c.stop();
    wait_phase(c, "choice");
    c.decide("discard");
    wait_phase(c, "idle");
}

// User and system time of this process plus its children. The system counts a child here only once
// it has ended and been waited for, so a child that is still running adds nothing.
double process_cpu_seconds() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto s = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return s(self) + s(children);
}

// Records for real against a private sound server and a virtual display: first the CPU while
// recording, then the cost of ending the call.
void bench_record(double seconds) {
    testing::PulseServer pulse({"out rate=48000 channels=2", "mic rate=44100 channels=1"});
    pulse.run({"pactl", "set-default-sink", "out"});
    // The input is fed from the monitor of the "mic" sink, so whatever is played into that sink
    // arrives as microphone sound.
    pulse.add_input("voice", "mic.monitor", "Headset microphone");
    pulse.run({"pactl", "set-default-source", "voice"});
    testing::XvfbServer xvfb(1280, 720);
    xvfb.define_monitors({{0, 0, 1280, 720}});
    testing::ColourWindow window({0, 0, 1280, 720}, {20, 60, 120});
    setenv("OPENAI_API_KEY", "sk-bench", 1);
    // Declared after the sound server, the display and the window, so it is destroyed before them.
    Controller c;
    // The index is looked up by the description given above, as its value is up to the sound
    // server; without a match it stays empty.
    std::optional<int> mic;
    for (const auto& m : c.devices()["mics"])
        if (m["name"] == "Headset microphone") mic = m["index"].get<int>();
    // Endless quiet noise into both sinks, started before the recording so that the output and the
    // microphone both carry sound from the beginning.
    std::vector<common::Child> players;
    for (const char* sink : {"out", "mic"})
        players.push_back(pulse.start({"pacat", "--device=" + std::string(sink), "/dev/urandom", "--volume=2000"}));
    if (c.start(mic, true, 1)["ok"] != true) {
        std::printf("start failed: %s\n", c.snapshot().dump().c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the screen recorder's ffmpeg settles
    // Opened once the recording is under way, so the recorder's child process is already in the
    // tree.
    const auto tree = platform::open_own_process_tree_cpu();
    tree->sample_percent();  // from here: this process and its ffmpeg child
    const auto t0 = Clock::now();
    double cpu_figure_sum = 0;
    int cpu_figures = 0;
    while (since(t0) < seconds) {
        const Snapshot s = c.snapshot();
        // The figure is not a number in every snapshot; those without one are left out of the
        // average.
        if (s["cpu"].is_number()) {
            cpu_figure_sum += s["cpu"].get<double>();
            ++cpu_figures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Covers the time since the first sample above and is read before stop(), which keeps the work
    // of ending the call out of it.
    const double recording_percent = tree->sample_percent();
    const double wall = since(t0);
    // Starting points for the end of the call, taken directly before stop().
    const double cpu0 = process_cpu_seconds();
    const auto t1 = Clock::now();
    c.stop();
    wait_phase(c, "choice");
    const double end_of_call = since(t1);
    const double end_cpu = process_cpu_seconds() - cpu0;  // the merge's ffmpeg is reaped by now
    std::printf("recording with video (ffmpeg recorder), %.0f s, polled twice a second: %.1f %% of one core for the "
                "program and its ffmpeg child (audio capture, screen capture, controller and polling); the snapshot's "
                "own figure averaged %.1f %% of the whole PC (%ld cores)\n",
                wall, recording_percent, cpu_figures ? cpu_figure_sum / cpu_figures : 0.0,
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("end of that call (stop, WAV, merge): %.2f s, %.2f CPU seconds\n", end_of_call, end_cpu);
    c.decide("discard");
    wait_phase(c, "idle");
}

}  // namespace

// Runs one mode per process: the first argument picks it and the second sets its length. Without
// arguments it measures the stop of a 1 hour call.
int main(int argc, char** argv) {
    testing::TempDir home;
    if (!bench::start_engine_in(home, argv[0])) return 2;
    const std::string mode = argc > 1 ? argv[1] : "stop";
    const std::filesystem::path folder = home / "recordings";
    std::filesystem::create_directories(folder);
    if (mode == "stop") bench_stop(argc > 2 ? std::atof(argv[2]) : 1.0, folder);
    else if (mode == "snapshot") bench_snapshot(folder);
    else if (mode == "record") bench_record(argc > 2 ? std::atof(argv[2]) : 20.0);
    else std::printf("modes: stop [hours], snapshot, record [seconds]\n");
    // _Exit need not write out buffered output, so all open streams are flushed here first.
    std::fflush(nullptr);
    std::_Exit(0);  // detached session workers may still be finishing
}
