#pragma once

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "engine/audio/wav_file.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace quillora::testing {

// The sound of a call for one test, on a private PulseAudio: the default sink "out" is the call (its
// monitor is what the recorder hears as the loopback), and the default source, the microphone
// MICROPHONE, carries what a second null sink "mic" plays. Clients of this process reach it while the
// object lives.
class CallSounds {
public:
    static constexpr const char* MICROPHONE = "Headset microphone";

    // seconds: the length of each tone that play() and start_playing() play.
    explicit CallSounds(double seconds = 1.0) : pulse_({"out rate=48000 channels=2", "mic rate=44100 channels=1"}) {
        pulse_.run({"pactl", "set-default-sink", "out"});
        pulse_.add_input("voice", "mic.monitor", MICROPHONE);
        pulse_.run({"pactl", "set-default-source", "voice"});
        // Idle null sinks render in long blocks; a live capture on each keeps them in short ones, as a
        // sound card and a microphone would.
        for (const char* monitor : {"out.monitor", "mic.monitor"})
            warmers_.push_back(pulse_.start({"parec", "--latency-msec=20", "-d", monitor}));
        audio::save_wav(tone(440, seconds), dir_ / "call.wav");
        audio::save_wav(tone(1000, seconds), dir_ / "voice.wav");
    }

    // Starts a tone on each side at once: 440 Hz in the call, 1000 Hz at the microphone.
    std::pair<common::Child, common::Child> start_playing() const {
        return {pulse_.start({"paplay", "--device=out", (dir_ / "call.wav").string()}),
                pulse_.start({"paplay", "--device=mic", (dir_ / "voice.wav").string()})};
    }

    // Plays both tones to their end; false when a player failed.
    bool play() const {
        auto [call, voice] = start_playing();
        const bool call_ok = call.wait() == 0;
        return voice.wait() == 0 && call_ok;
    }

    static audio::AudioTrack tone(double hz, double seconds) {
        audio::AudioTrack t(static_cast<std::size_t>(seconds * audio::SAMPLE_RATE));
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / audio::SAMPLE_RATE));
        return t;
    }

private:
    TempDir dir_;
    PulseServer pulse_;
    std::vector<common::Child> warmers_;
};

}  // namespace quillora::testing
