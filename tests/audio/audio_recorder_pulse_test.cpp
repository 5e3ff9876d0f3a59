// Records for real from a private PulseAudio server: the default sink's monitor is the loopback, the
// monitor of a second null sink stands in for the microphone (ALSA's pulse device via PortAudio).
#include <gtest/gtest.h>

#include <portaudio.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "engine/audio/audio_recorder.h"
#include "engine/audio/capture_spool_file.h"
#include "engine/audio/track_mixing.h"
#include "engine/common/in_use_mark.h"
#include "engine/audio/loopback_device_search.h"
#include "engine/audio/portaudio_session.h"
#include "engine/audio/wav_file.h"
#include "engine/common/clock.h"
#include "tests/support/log_watch.h"
#include "tests/support/pulse_server.h"
#include "tests/audio/seeded_noise.h"

namespace quillora::audio {
namespace {

using namespace std::chrono_literals;
using testing::LogWatch;
using testing::PulseServer;

class PulseRecording : public ::testing::Test {
protected:
    PulseRecording() : pulse_({"out rate=48000 channels=2", "mic rate=44100 channels=1"}) {
        pulse_.run({"pactl", "set-default-sink", "out"});
        pulse_.run({"pactl", "set-default-source", "mic.monitor"});
        // An idle null sink renders in blocks of up to two seconds, so that a new capture would first
        // wait that long; a live sound card does not. Keeping a low-latency capture on each monitor
        // makes both sinks work in short blocks, as a card and a microphone would.
        for (const char* monitor : {"out.monitor", "mic.monitor"})
            warmers_.push_back(pulse_.start({"parec", "--latency-msec=20", "-d", monitor}));
        std::this_thread::sleep_for(2500ms);
    }

    // The ALSA device that records the server's default source.
    static std::optional<int> pulse_input_device() {
        PortAudioSession library;
        for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
            if (d && std::string(d->name) == "pulse" && d->maxInputChannels > 0) return i;
        }
        return std::nullopt;
    }

    std::filesystem::path wav(const std::string& name, const AudioTrack& track) {
        const auto path = dir_ / (name + ".wav");
        save_wav(track, path);
        return path;
    }

    // Plays each file into its sink at the same time and waits for all; while they play, `watch`
    // is called every 20 ms.
    void play(const std::vector<std::pair<std::string, std::filesystem::path>>& sink_and_file,
              const std::function<void()>& watch = [] {}) {
        std::vector<common::Child> players;
        for (const auto& [sink, file] : sink_and_file)
            players.push_back(pulse_.start({"paplay", "--device=" + sink, file.string()}));
        for (auto& p : players) {
            for (int i = 0; i < 1000 && p.running(); ++i) {
                watch();
                std::this_thread::sleep_for(20ms);
            }
            ASSERT_EQ(p.wait_for(1s), 0);
        }
    }

    testing::TempDir dir_;
    PulseServer pulse_;
    std::vector<common::Child> warmers_;
};

AudioTrack silence(double seconds) { return AudioTrack(static_cast<std::size_t>(seconds * SAMPLE_RATE), 0.0f); }

AudioTrack tone(double hz, double seconds, float amplitude) {
    AudioTrack t(static_cast<std::size_t>(seconds * SAMPLE_RATE));
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / SAMPLE_RATE));
    return t;
}

AudioTrack operator+(AudioTrack a, const AudioTrack& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Noise kept below about 2 kHz, so that the sound server's and the reader's resampling keep it whole.
AudioTrack low_noise(double seconds, unsigned seed) {
    const AudioTrack white = testing::seeded_noise(static_cast<std::size_t>(seconds * SAMPLE_RATE), seed, 0.3f);
    AudioTrack out(white.size(), 0.0f);
    for (std::size_t i = 8; i < white.size(); ++i) {
        float sum = 0;
        for (int k = 0; k < 8; ++k) sum += white[i - k];
        out[i] = sum / 4.0f;
    }
    return out;
}

// The largest amplitude of a frequency in quarter-second windows of the track.
double strongest(const AudioTrack& t, double hz) {
    const std::size_t win = SAMPLE_RATE / 4;
    double best = 0;
    for (std::size_t at = 0; at + win <= t.size(); at += win / 2) {
        double re = 0, im = 0;
        for (std::size_t n = 0; n < win; ++n) {
            const double w = 2 * std::numbers::pi * hz * static_cast<double>(n) / SAMPLE_RATE;
            re += t[at + n] * std::cos(w);
            im -= t[at + n] * std::sin(w);
        }
        best = std::max(best, 2 * std::hypot(re, im) / static_cast<double>(win));
    }
    return best;
}

// How much of the reference the track holds at its best-matching place: about 1.1 when both
// captures carry it in line (0.65 + 0.45), 0.65 when the microphone copy is out of line.
double coherent_gain(const AudioTrack& track, const AudioTrack& ref) {
    double energy = 0;
    for (float r : ref) energy += static_cast<double>(r) * r;
    double best = 0;
    for (std::size_t at = 0; at + ref.size() <= track.size(); at += 1) {
        double dot = 0;
        for (std::size_t n = 0; n < ref.size(); n += 4) dot += static_cast<double>(track[at + n]) * ref[n];
        best = std::max(best, 4 * dot / energy);
    }
    return best;
}

TEST_F(PulseRecording, FindsTheMonitorOfTheDefaultSink) {
    const LoopbackChoice found = find_wasapi_loopback();
    ASSERT_TRUE(found.device);
    EXPECT_EQ(found.device->name, "out.monitor");
    EXPECT_EQ(found.device->maxInputChannels, 2);
    EXPECT_EQ(found.device->defaultSampleRate, 48000.0);
    EXPECT_TRUE(found.index);
}

TEST_F(PulseRecording, RecordsMixesAlignsAndLeavesThePauseOut) {
    const LoopbackChoice loopback = find_wasapi_loopback();
    ASSERT_TRUE(loopback.device);
    const std::optional<int> mic = pulse_input_device();
    ASSERT_TRUE(mic) << "PortAudio sees no ALSA pulse device";

    const AudioTrack noise = low_noise(2.0, 42);
    const auto shared_lb = wav("shared_lb", noise + silence(0.4));
    const auto shared_mic = wav("shared_mic", silence(0.3) + noise + silence(0.1));  // the microphone 300 ms late
    const auto paused = wav("paused", tone(2000, 1.0, 0.5));
    const auto lb_only = wav("lb_only", tone(440, 1.0, 0.5));
    const auto mic_only = wav("mic_only", tone(1000, 1.0, 0.5));

    LogWatch log;
    AudioRecorder recorder(loopback.device, mic);
    const double started = common::monotonic_seconds();
    recorder.start();
    std::this_thread::sleep_for(300ms);
    double peak_lb = 0, peak_mic = 0;
    play({{"out", shared_lb}, {"mic", shared_mic}}, [&] {
        peak_lb = std::max(peak_lb, recorder.level_lb());
        peak_mic = std::max(peak_mic, recorder.level_mic());
    });
    EXPECT_GT(peak_lb, 0.2);
    EXPECT_GT(peak_mic, 0.2);
    std::this_thread::sleep_for(500ms);

    const double pause_start = common::monotonic_seconds();
    recorder.pause();
    play({{"out", paused}, {"mic", paused}});
    std::this_thread::sleep_for(800ms);  // the last of it reaches the microphone callback late
    recorder.resume();
    const double pause_end = common::monotonic_seconds();

    play({{"out", lb_only}, {"mic", mic_only}});
    std::this_thread::sleep_for(500ms);
    const double stopped = common::monotonic_seconds();
    const AudioTrack track = recorder.stop();

    ASSERT_TRUE(recorder.timeline_origin());
    EXPECT_GE(*recorder.timeline_origin(), started);
    const double expected_seconds = (stopped - started) - (pause_end - pause_start);
    EXPECT_NEAR(static_cast<double>(track.size()) / SAMPLE_RATE, expected_seconds, 0.25);

    EXPECT_GT(strongest(track, 440), 0.5 * 0.65 * 0.7) << "the loopback sound is missing";
    EXPECT_GT(strongest(track, 1000), 0.5 * 0.45 * 0.7) << "the microphone sound is missing";
    EXPECT_LT(strongest(track, 2000), 0.03) << "sound played during the pause was kept";

    EXPECT_TRUE(log.contains("_align_streams: shifted mic by ")) << log.text();
    EXPECT_GT(coherent_gain(track, noise), 0.95) << log.text();
}

// Both devices vanish mid-call (their sinks unloaded from the server): stop still hands back what
// was captured before.
TEST_F(PulseRecording, DevicesThatDisappearMidCallKeepWhatWasCaptured) {
    const LoopbackChoice loopback = find_wasapi_loopback();
    ASSERT_TRUE(loopback.device);
    const std::optional<int> mic = pulse_input_device();
    ASSERT_TRUE(mic) << "PortAudio sees no ALSA pulse device";
    const auto lb_tone = wav("lb_tone", tone(440, 1.0, 0.5));
    const auto mic_tone = wav("mic_tone", tone(1000, 1.0, 0.5));

    LogWatch log;
    AudioRecorder recorder(loopback.device, mic);
    recorder.start();
    play({{"out", lb_tone}, {"mic", mic_tone}});
    pulse_.run({"pactl", "unload-module", "module-null-sink"});
    const AudioTrack track = recorder.stop();

    EXPECT_GE(static_cast<double>(track.size()) / SAMPLE_RATE, 1.0) << log.text();
    EXPECT_GT(strongest(track, 440), 0.5 * 0.65 * 0.7) << "the loopback sound is missing\n" << log.text();
    EXPECT_GT(strongest(track, 1000), 0.5 * 0.45 * 0.7) << "the microphone sound is missing\n" << log.text();
}

}  // namespace
}  // namespace quillora::audio

namespace quillora::audio {
namespace {

// While a call is recorded its spool follows it at most a spool interval behind, so that what a run
// that dies leaves mixes to the call as the stop would have made it.
TEST_F(PulseRecording, TheSpoolFollowsTheCallAndMixesToWhatTheStopGives) {
    const std::optional<DeviceInfo> loopback = find_wasapi_loopback().device;
    const std::optional<int> mic = pulse_input_device();
    ASSERT_TRUE(loopback && mic);
    AudioRecorder recorder(loopback, mic);
    recorder.start();
    const std::filesystem::path spool = dir_ / ".call_20261201_100000.spool";
    recorder.spool_to(spool);
    EXPECT_FALSE(common::is_abandoned(spool)) << "marked in use while recorded";
    play({{"out", wav("call", low_noise(3.0, 7))}, {"mic", wav("mic", low_noise(3.0, 8))}});

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (total_samples(read_spool(spool).loopback_buf) < 3 * SAMPLE_RATE && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    const AudioTrack stopped = recorder.stop();
    const CaptureBuffers spooled = read_spool(spool);
    EXPECT_FALSE(spooled.mic_buf.empty());
    const AudioTrack from_spool = _mix(spooled);
    EXPECT_GE(from_spool.size() + static_cast<std::size_t>(1.5 * SAMPLE_RATE), stopped.size());
    EXPECT_LE(from_spool.size(), stopped.size());
    recorder.discard_spool();
    EXPECT_FALSE(std::filesystem::exists(spool));
}

}  // namespace
}  // namespace quillora::audio
