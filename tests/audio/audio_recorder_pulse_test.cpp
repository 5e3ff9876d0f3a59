// Records for real from a private PulseAudio server: the default sink's monitor is the loopback, the
// microphones are the server's input sources (one carrying what a second null sink plays, or steady
// tones standing for a headset and a webcam).
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

#include "engine/audio/audio_device_list.h"
#include "engine/audio/audio_recorder.h"
#include "engine/audio/capture_spool_file.h"
#include "engine/audio/track_mixing.h"
#include "engine/common/in_use_mark.h"
#include "engine/audio/loopback_device_search.h"
#include "engine/audio/wav_file.h"
#include "engine/common/clock.h"
#include "tests/support/eventually.h"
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
        pulse_.add_input("voice", "mic.monitor", "Voice");
        pulse_.run({"pactl", "set-default-source", "voice"});
        // An idle null sink renders in blocks of up to two seconds, so that a new capture would first
        // wait that long; a live sound card does not. Keeping a low-latency capture on each monitor
        // makes both sinks work in short blocks, as a card and a microphone would.
        for (const std::string monitor : {"out.monitor", "mic.monitor"}) {
            common::SpawnOptions options;
            options.argv = {"parec", "--latency-msec=20", "-d", monitor};
            options.stdout_mode = common::StreamMode::File;
            options.stdout_file = dir_ / (monitor + ".raw");
            warmers_.push_back(common::Child::spawn(options));
        }
        for (const std::string monitor : {"out.monitor", "mic.monitor"}) wait_until_streaming(dir_ / (monitor + ".raw"));
    }

    // Until the capture written to file arrives in short blocks: it has grown three times, each
    // within 200 ms of the last.
    static void wait_until_streaming(const std::filesystem::path& file) {
        std::uintmax_t last = 0;
        auto last_growth = std::chrono::steady_clock::now();
        int growths = 0;
        ASSERT_TRUE(testing::eventually([&] {
            std::error_code ec;
            const std::uintmax_t size = std::filesystem::file_size(file, ec);
            const auto now = std::chrono::steady_clock::now();
            if (!ec && size > last) {
                growths = last > 0 && now - last_growth < 200ms ? growths + 1 : 0;
                last = size;
                last_growth = now;
            }
            return growths >= 3;
        }, 30s)) << file << " never streamed";
    }

    // Until the sound server has n capture streams running (the recorder's two join the two warmers).
    void wait_for_capture_streams(std::size_t n) const {
        std::string listed;
        ASSERT_TRUE(testing::eventually([&] {
            common::SpawnOptions options;
            options.argv = {"pactl", "list", "source-outputs"};
            options.stdout_mode = common::StreamMode::Pipe;
            listed = common::run_process(options, std::chrono::seconds(20)).out;
            std::size_t running = 0;
            for (auto at = listed.find("Corked: no"); at != std::string::npos; at = listed.find("Corked: no", at + 1)) ++running;
            return running >= n;
        }, 30s, 10ms)) << "capture streams: " << listed;
    }

    // The microphone that carries what the sink "mic" plays.
    static std::optional<int> pulse_input_device() {
        const AudioDeviceList list = list_audio_devices();
        for (std::size_t i = 0; i < list.devices.size(); ++i)
            if (list.devices[i].name == "Voice") return static_cast<int>(i);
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
            testing::eventually([&] {
                if (!p.running()) return true;
                watch();
                return false;
            }, 20s, 20ms);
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
    ASSERT_TRUE(mic) << "the server lists no microphone Voice";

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
    wait_for_capture_streams(4);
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
    // Timed from the track's own origin: opening the devices may take long on a busy machine.
    const double expected_seconds = (stopped - *recorder.timeline_origin()) - (pause_end - pause_start);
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
    ASSERT_TRUE(mic) << "the server lists no microphone Voice";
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

// The amplitude of a frequency in the window [from, from + length) of the track, in samples.
double amplitude(const AudioTrack& t, double hz, std::size_t from, std::size_t length) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < length; ++n) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(n) / SAMPLE_RATE;
        re += t[from + n] * std::cos(w);
        im -= t[from + n] * std::sin(w);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(length);
}

// Seconds from since until each level is first above 0; none for a level that stays 0 for 5 s.
std::vector<std::optional<double>> seconds_until_heard(const std::vector<std::function<double()>>& levels, double since) {
    std::vector<std::optional<double>> heard(levels.size());
    auto all_heard = [&] { return std::all_of(heard.begin(), heard.end(), [](const auto& h) { return h.has_value(); }); };
    while (!all_heard() && common::monotonic_seconds() - since < 5.0) {
        for (std::size_t i = 0; i < levels.size(); ++i)
            if (!heard[i] && levels[i]() > 0) heard[i] = common::monotonic_seconds() - since;
        std::this_thread::sleep_for(1ms);
    }
    return heard;
}

// A call output beside two named microphones: steady tones of different pitch stand for a headset
// (the system's default input) and a webcam.
class NamedMicrophones : public ::testing::Test {
protected:
    NamedMicrophones() : pulse_({"call rate=48000 channels=2"}) {
        pulse_.run({"pactl", "set-default-sink", "call"});
        pulse_.add_tone_input("headset", HEADSET_HZ, "Cuffie USB");
        pulse_.add_tone_input("webcam", WEBCAM_HZ, "Microfono webcam");
        pulse_.run({"pactl", "set-default-source", "headset"});
    }

    // True once a listener on the source hears sound (within 10 s): a player that has just connected
    // to an idle null sink is heard only when the sink next renders, up to two seconds later.
    bool audible(const std::string& source) const {
        common::SpawnOptions options;
        options.argv = {"parec", "--raw", "--latency-msec=20", "-d", source};
        options.stdout_mode = common::StreamMode::Pipe;
        common::Child listener = common::Child::spawn(options);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::int16_t samples[512];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{listener.stdout_fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(listener.stdout_fd(), samples, sizeof samples);
            if (n <= 0) return false;
            for (ssize_t i = 0; i < n / 2; ++i)
                if (samples[i] != 0) return true;
        }
        return false;
    }

    static constexpr int HEADSET_HZ = 700;
    static constexpr int WEBCAM_HZ = 1300;
    testing::TempDir dir_;
    PulseServer pulse_;
};

TEST_F(NamedMicrophones, ListsEveryInputByItsDescriptionAndNoMonitor) {
    const AudioDeviceList list = list_audio_devices();
    ASSERT_FALSE(list.failure) << *list.failure;
    std::vector<std::string> names;
    for (const DeviceInfo& d : list.devices) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Cuffie USB", "Microfono webcam"})) << "call.monitor is no microphone";
    EXPECT_EQ(list.default_input, 0);
    ASSERT_EQ(list.devices.size(), 2u);
    EXPECT_EQ(list.devices[1].source, "webcam");
}

TEST_F(NamedMicrophones, RecordsTheChosenMicrophoneNotTheDefaultAndItsMeterMovesAtOnce) {
    AudioRecorder recorder(std::nullopt, 1);
    const double started = common::monotonic_seconds();
    recorder.start();
    const std::optional<double> heard = seconds_until_heard({[&] { return recorder.level_mic(); }}, started)[0];
    ASSERT_TRUE(heard) << "the microphone meter never moved";
    EXPECT_LT(*heard, 0.5);
    std::this_thread::sleep_for(1s);
    const AudioTrack track = recorder.stop();

    EXPECT_GT(strongest(track, WEBCAM_HZ), 0.05) << "the chosen microphone is missing";
    EXPECT_LT(strongest(track, HEADSET_HZ), 0.1 * strongest(track, WEBCAM_HZ)) << "the default microphone was recorded";
}

// A call plays into the call output before the recording starts (with the short latency of a call,
// which also keeps the null sink rendering in short blocks, as a sound card does): it is in the WAV
// from its first moments, with no silence put in front of it, and both meters move at once.
TEST_F(NamedMicrophones, ACallPlayingBeforeTheStartIsInTheRecordingFromItsFirstMoments) {
    const auto call = dir_ / "call.wav";
    save_wav(tone(440, 8.0, 0.5), call);
    common::Child player = pulse_.start({"paplay", "--latency-msec=20", "--device=call", call.string()});
    const LoopbackChoice loopback = find_wasapi_loopback();
    ASSERT_TRUE(loopback.device);
    ASSERT_TRUE(audible("call.monitor")) << "the call never played";

    LogWatch log;
    AudioRecorder recorder(loopback.device, 0);
    const double started = common::monotonic_seconds();
    recorder.start();
    const auto heard = seconds_until_heard({[&] { return recorder.level_lb(); }, [&] { return recorder.level_mic(); }}, started);
    const std::optional<double> call_heard = heard[0], mic_heard = heard[1];
    std::this_thread::sleep_for(1500ms);
    const AudioTrack track = recorder.stop();

    ASSERT_TRUE(call_heard && mic_heard) << log.text();
    std::printf("first loopback buffer %.3f s after start, first microphone block %.3f s\n", *call_heard, *mic_heard);
    EXPECT_LT(*call_heard, 0.5);
    EXPECT_LT(*mic_heard, 0.5);
    EXPECT_FALSE(log.contains("gap(s) with")) << log.text();

    const std::size_t window = SAMPLE_RATE / 20;
    const double expected = 0.5 * 0.65;
    std::optional<double> onset;
    for (std::size_t at = 0; at + window <= track.size() && !onset; at += window / 2)
        if (amplitude(track, 440, at, window) > 0.7 * expected) onset = static_cast<double>(at) / SAMPLE_RATE;
    ASSERT_TRUE(onset) << "the call is missing";
    EXPECT_LE(*onset, 0.2) << "the call starts late in the recording";
}

}  // namespace
}  // namespace quillora::audio

namespace quillora::audio {
namespace {

// While a call is recorded its spool follows it at most a spool interval behind; at the stop the last
// buffers of both captures reach it too, so that a run that dies once the call is stopped leaves a
// spool that mixes to the very track the stop gave.
TEST_F(PulseRecording, TheSpoolFollowsTheCallAndHoldsAllOfItOnceStopped) {
    const std::optional<DeviceInfo> loopback = find_wasapi_loopback().device;
    const std::optional<int> mic = pulse_input_device();
    ASSERT_TRUE(loopback && mic);
    AudioRecorder recorder(loopback, mic);
    EXPECT_TRUE(recorder.spool_safe()) << "nothing to keep without a spool";
    EXPECT_EQ(recorder.spool_bytes(), 0u);
    recorder.start();
    const std::filesystem::path spool = dir_ / ".call_20261201_100000.spool";
    recorder.spool_to(spool);
    EXPECT_FALSE(common::is_abandoned(spool)) << "marked in use while recorded";
    EXPECT_TRUE(recorder.spool_safe());
    play({{"out", wav("call", low_noise(3.0, 7))}, {"mic", wav("mic", low_noise(3.0, 8))}});

    testing::eventually([&] { return total_samples(read_spool(spool).loopback_buf) >= 3 * SAMPLE_RATE; }, 10s, 100ms);
    EXPECT_GE(total_samples(read_spool(spool).loopback_buf), 3u * SAMPLE_RATE);
    const AudioTrack stopped = recorder.stop();
    AudioTrack from_spool;
    EXPECT_TRUE(testing::eventually([&] { return (from_spool = _mix(read_spool(spool))).size() == stopped.size(); }))
        << from_spool.size() << " samples in the spool, " << stopped.size() << " in the track";
    EXPECT_TRUE(from_spool == stopped);
    EXPECT_TRUE(recorder.spool_safe());
    EXPECT_GT(recorder.spool_bytes(), 2 * stopped.size());
    recorder.discard_spool();
    EXPECT_FALSE(std::filesystem::exists(spool));
    EXPECT_EQ(recorder.spool_bytes(), 0u);
}

}  // namespace
}  // namespace quillora::audio
