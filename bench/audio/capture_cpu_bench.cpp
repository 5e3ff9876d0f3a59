// CPU of the capture threads: the real recorder on a private PulseAudio server, 48 kHz stereo
// loopback (the default sink's monitor, with sound playing) plus a 16 kHz microphone (an input source
// of the server carrying what a second sink plays), both read in the recorder's small fragments. The process does nothing else while it records, so
// its CPU time over the recording is the capture's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "bench/support/bench_engine.h"
#include "bench/support/process_figures.h"
#include "engine/audio/audio_device_list.h"
#include "engine/audio/audio_recorder.h"
#include "engine/audio/loopback_device_search.h"
#include "engine/audio/wav_file.h"
#include "engine/common/clock.h"
#include "tests/support/pulse_server.h"
#include "tests/audio/seeded_noise.h"

namespace {

using namespace quillora;

std::optional<int> pulse_input_device() {
    const audio::AudioDeviceList list = audio::list_audio_devices();
    for (std::size_t i = 0; i < list.devices.size(); ++i)
        if (list.devices[i].name == "Voice") return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    // "spool" as the second argument records with the crash-safe spool as the program does.
    const bool with_spool = argc > 2 && std::string(argv[2]) == "spool";
    testing::TempDir home;
    if (!bench::start_engine_in(home, argv[0])) return 2;

    testing::PulseServer pulse({"out rate=48000 channels=2", "mic rate=16000 channels=1"});
    pulse.run({"pactl", "set-default-sink", "out"});
    pulse.add_input("voice", "mic.monitor", "Voice");
    pulse.run({"pactl", "set-default-source", "voice"});
    const auto sound = home / "sound.wav";
    audio::save_wav(testing::seeded_noise(static_cast<std::size_t>((seconds + 5) * audio::SAMPLE_RATE), 1), sound);
    // Idle null sinks render in blocks of up to two seconds; a low-latency capture on each monitor
    // makes them work in short blocks, as a sound card and a microphone do.
    common::Child out_warmer = pulse.start({"parec", "--latency-msec=40", "-d", "out.monitor"});
    common::Child mic_warmer = pulse.start({"parec", "--latency-msec=40", "-d", "mic.monitor"});
    common::Child out_player = pulse.start({"paplay", "--device=out", sound.string()});
    common::Child mic_player = pulse.start({"paplay", "--device=mic", sound.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    const audio::LoopbackChoice loopback = audio::find_wasapi_loopback();
    const std::optional<int> mic = pulse_input_device();
    if (!loopback.device || !mic) {
        std::fprintf(stderr, "no loopback or microphone device\n");
        return 1;
    }
    audio::AudioRecorder recorder(loopback.device, mic);
    const double start0 = common::monotonic_seconds();
    recorder.start();
    if (with_spool) recorder.spool_to(home / ".call_bench.spool");
    // The start gap: how long after start the first loopback buffer (and microphone block) is kept.
    double lb_gap = -1, mic_gap = -1;
    while ((lb_gap < 0 || mic_gap < 0) && common::monotonic_seconds() - start0 < 5) {
        const double now = common::monotonic_seconds() - start0;
        if (lb_gap < 0 && recorder.level_lb() > 0) lb_gap = now;
        if (mic_gap < 0 && recorder.level_mic() > 0) mic_gap = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("start gap: first loopback buffer %.3f s, first microphone block %.3f s after start\n", lb_gap, mic_gap);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past opening the streams

    const auto threads0 = bench::cpu_by_thread();
    const double cpu0 = bench::cpu_seconds(), wall0 = common::monotonic_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = bench::cpu_seconds() - cpu0, wall = common::monotonic_seconds() - wall0;
    for (const auto& [name, total] : bench::cpu_by_thread()) {
        const auto before = threads0.find(name);
        const double used = total - (before == threads0.end() ? 0.0 : before->second);
        if (used > 0) std::printf("  thread %-16s %.2f%% of one core\n", name.c_str(), 100.0 * used / wall);
    }
    const double stop0 = common::monotonic_seconds();
    const audio::AudioTrack track = recorder.stop();
    const double stop_seconds = common::monotonic_seconds() - stop0;
    const double discard0 = common::monotonic_seconds();
    recorder.discard_spool();
    const double discard_seconds = common::monotonic_seconds() - discard0;

    std::printf("capture of %.0f s (48 kHz stereo loopback + 16 kHz microphone): CPU %.3f s = %.2f%% of one core; "
                "track %.1f s, levels lb %.2f mic %.2f\n",
                wall, cpu, 100.0 * cpu / wall, static_cast<double>(track.size()) / audio::SAMPLE_RATE,
                recorder.level_lb(), recorder.level_mic());
    std::printf("stop (capture end and mix) %.3f s; spool %s, deleted in %.4f s\n", stop_seconds,
                with_spool ? "on" : "off", discard_seconds);
    return 0;
}
