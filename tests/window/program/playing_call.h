#pragma once

#include <chrono>
#include <optional>

#include "engine/common/process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace quillora::testing {

// A call for the program to record: a private PulseAudio whose default sink "call_out" plays a
// tone for as long as the test runs (seconds long at most).
class PlayingCall {
public:
    explicit PlayingCall(int seconds = 120) : pulse_({"call_out"}) {
        pulse_.run({"pactl", "set-default-sink", "call_out"});
        // An idle null sink renders in long blocks; a low-latency capture of its monitor keeps it
        // delivering sound in short ones, as a sound card would.
        warmer_.emplace(pulse_.start({"parec", "--latency-msec=20", "-d", "call_out.monitor"}));
        common::SpawnOptions tone;
        tone.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                     "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
                     "-ac", "2", "-ar", "48000", (media_ / "tone.wav").string()};
        if (common::run_process(tone, std::chrono::seconds(60)).exit_code != 0)
            throw std::runtime_error("ffmpeg could not make the tone");
        player_.emplace(pulse_.start({"paplay", "--device=call_out", (media_ / "tone.wav").string()}));
    }

private:
    TempDir media_;
    PulseServer pulse_;
    std::optional<common::Child> warmer_, player_;
};

}  // namespace quillora::testing
