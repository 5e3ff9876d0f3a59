// How the recorder starts and stops when devices are missing or refuse; recording for real is in
// audio_recorder_pulse_test.cpp.
#include <gtest/gtest.h>

#include "engine/audio/audio_recorder.h"
#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora::audio {
namespace {

using testing::LogWatch;

// No sound server here: the loopback cannot be opened.
class RecorderWithoutServer : public ::testing::Test {
protected:
    // Set before each test body and restored with the fixture, so a recorder made in a test meets
    // this dead socket path even where a sound server runs.
    testing::ScopedEnv server_{"PULSE_SERVER", "unix:/nonexistent/quillora-test/native"};
};

// Returns an empty string when start() does not throw, so comparing with a message also catches a
// start that wrongly succeeds. Other exception types pass through and fail the test.
std::string start_error(AudioRecorder& r) {
    try {
        r.start();
    } catch (const RecorderStartError& e) {
        return e.what();
    }
    return "";
}

TEST_F(RecorderWithoutServer, NothingToRecordFailsTheStart) {
    AudioRecorder none(std::nullopt, std::nullopt);
    EXPECT_EQ(start_error(none), "Nessun dispositivo audio disponibile.");

    LogWatch log;
    AudioRecorder unreachable(DeviceInfo{"out.monitor", 2, 48000.0, true}, std::nullopt);
    // Same message as with no device given; the loopback's own failure has to be looked for in the
    // log.
    EXPECT_EQ(start_error(unreachable), "Nessun dispositivo audio disponibile.");
    EXPECT_TRUE(log.contains("[ERROR] [loopback] stream error: ")) << log.text();
    EXPECT_FALSE(unreachable.timeline_origin());
}

TEST_F(RecorderWithoutServer, AMicrophoneThatDoesNotOpenFailsTheStart) {
    AudioRecorder r(DeviceInfo{"out.monitor", 2, 48000.0, true}, 100000);
    // The loopback cannot open here either, yet the error must name the microphone.
    EXPECT_EQ(start_error(r), "Impossibile aprire microfono: Invalid device");
    // -1 is a set value, unlike nullopt, so it must be refused and not taken as "no microphone".
    AudioRecorder negative(std::nullopt, -1);
    EXPECT_EQ(start_error(negative), "Impossibile aprire microfono: Invalid device");
}

TEST_F(RecorderWithoutServer, StopWithoutCaptureGivesAnEmptyTrack) {
    LogWatch log;
    AudioRecorder r(std::nullopt, std::nullopt);
    // start() is never called on this recorder.
    r.pause();
    EXPECT_TRUE(r.is_paused());
    r.resume();
    EXPECT_FALSE(r.is_paused());
    EXPECT_TRUE(r.stop().empty());
    EXPECT_TRUE(log.contains("AudioRecorder.stop: loopback_buf=0 chunks, mic_buf=0 chunks"));
    EXPECT_EQ(r.level_lb(), 0.0);
    EXPECT_EQ(r.level_mic(), 0.0);
}

}  // namespace
}  // namespace quillora::audio
