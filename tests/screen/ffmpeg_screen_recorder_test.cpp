/*
 * Runs the ffmpeg screen recorder against a fake ffmpeg and checks how it ends after stops at
 * different moments, failures, kills and a missing ffmpeg. Tests follow the recorder's life:
 * construct, start(), request_stop() where the run does not end by itself, then wait(), after
 * which error(), the files on disk and the fake's call log are read. A failed or killed run is an
 * error when no frame was reported; once frames were reported, the recording is kept as usable.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/screen/ffmpeg_probe.h"
#include "engine/screen/ffmpeg_screen_recorder.h"
#include "tests/screen/fake_ffmpeg.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_lookup.h"

namespace quillora::screen {
namespace {

using testing::FakeFfmpeg;
using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

// A fake build with Desktop Duplication on one output, so that a command can be built without a
// desktop; FAKE_FFMPEG_RECORD picks how the "recording" behaves.
struct FakeRecording : ::testing::Test {
    // Declared first because the requested path below is built from it, and members are
    // initialised in declaration order.
    TempDir dir;
    FakeFfmpeg fake;
    ScopedEnv filters{"FAKE_FFMPEG_FILTERS", " ddagrab "};
    ScopedEnv encoders{"FAKE_FFMPEG_ENCODERS", " libx264 "};
    ScopedEnv sizes{"FAKE_FFMPEG_DXGI_SIZES", "1920x1080"};
    std::filesystem::path requested = dir / "video_raw_1.mp4";

    // Counts the calls that ask for progress on stdout, so probe runs in the same log do not pass
    // for recordings.
    size_t recording_runs() const {
        size_t n = 0;
        for (const auto& call : fake.calls()) n += call.find("-progress pipe:1") != std::string::npos;
        return n;
    }
};

TEST_F(FakeRecording, DefaultsAndTheMatroskaName) {
    FfmpegScreenRecorder recorder(requested);
    EXPECT_EQ(recorder.output_path(), dir / "video_raw_1.mkv");
    EXPECT_EQ(recorder.monitor(), 1);
    EXPECT_EQ(recorder.fps(), 5);
    EXPECT_FALSE(recorder.error());
    const auto started = std::chrono::steady_clock::now();
    recorder.wait();  // not started: returns at once
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // No frame was seen, so the plan is the neutral one: no offset, no cuts and no fps key.
    EXPECT_EQ(recorder.merge_plan(1.0).dump(), R"({"mode":"copy","offset":0.0,"cuts":[]})");
}

TEST_F(FakeRecording, StopBeforeStartRunsNoChild) {
    FfmpegScreenRecorder recorder(requested);
    // The request must be remembered: start() comes later and still may not launch a recording.
    recorder.request_stop();
    recorder.start();
    recorder.wait(20);
    EXPECT_FALSE(recorder.error());
    EXPECT_EQ(recording_runs(), 0u);
    EXPECT_FALSE(std::filesystem::exists(recorder.output_path()));
    recorder.request_stop();  // again, after the end: harmless
}

TEST_F(FakeRecording, StopWhileTheCommandIsBeingBuiltRunsNoChild) {
    FfmpegScreenRecorder recorder(requested);
    {
        // The runner waits for the probe lock (as behind a start-up probe) while the stop comes.
        std::lock_guard probing(_ffmpeg_probe_lock());
        recorder.start();
        // Once the single runner thread sleeps on a futex it has passed its start and is blocked
        // on the lock held here, so the stop lands in the middle of building the command. The lock
        // is released at the end of this block, before wait(); held any longer, the runner could
        // not finish.
        ASSERT_TRUE(testing::eventually([] {
            const auto runner = testing::threads_named("ffmpeg-screen-recorder");
            return runner.size() == 1 && testing::thread_waits_on_futex(runner.front());
        }));
        recorder.request_stop();
    }
    recorder.wait(20);
    EXPECT_FALSE(recorder.error());
    EXPECT_EQ(recording_runs(), 0u);
    EXPECT_FALSE(std::filesystem::exists(recorder.output_path()));
}

TEST_F(FakeRecording, RecordsUntilStoppedAndReportsFrames) {
    FfmpegScreenRecorder recorder(requested);
    recorder.start();
    ASSERT_TRUE(testing::eventually([&] { return recorder.frames() >= 3; }, 10s, 20ms));
    recorder.request_stop();
    // A second request during the same recording must change nothing.
    recorder.request_stop();
    recorder.wait(20);
    EXPECT_FALSE(recorder.error());
    EXPECT_TRUE(std::filesystem::exists(recorder.output_path()));
    EXPECT_FALSE(std::filesystem::exists(dir / "video_raw_1.ffmpeg.txt"));
    // Without an audio origin and without pauses the plan stays in copy mode; fps is present
    // because frames were reported.
    const auto plan = recorder.merge_plan(std::nullopt);
    EXPECT_EQ(plan["mode"], "copy");
    EXPECT_EQ(plan["fps"], 5);
    ASSERT_EQ(recording_runs(), 1u);
    // Monitor 1 becomes output_idx=0: monitors count from 1, the grabber's outputs from 0. The
    // recording is the last call in the log, after the probes.
    EXPECT_NE(fake.calls().back().find("ddagrab=output_idx=0:framerate=5:draw_mouse=0"), std::string::npos);
}

TEST_F(FakeRecording, FailureBeforeAnyFrameKeepsTheErrorOutputsTail) {
    ScopedEnv record("FAKE_FFMPEG_RECORD", "fail");
    FfmpegScreenRecorder recorder(requested);
    recorder.start();
    recorder.wait(20);
    // value_or turns a missing error into a plain mismatch; dereferencing an empty optional would
    // be undefined behaviour.
    EXPECT_EQ(recorder.error().value_or(""), "ffmpeg rc=1: [x11grab @ 0x1] Cannot open display, error 1.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "video_raw_1.ffmpeg.txt"));
}

TEST_F(FakeRecording, KilledAfterFramesIsNoError) {
    ScopedEnv record("FAKE_FFMPEG_RECORD", "die_after_frames");
    FfmpegScreenRecorder recorder(requested);
    recorder.start();
    recorder.wait(20);
    EXPECT_FALSE(recorder.error());
    // The three frames reported before the process died are what separates this case from the
    // failure above.
    EXPECT_EQ(recorder.frames(), 3);
    EXPECT_TRUE(std::filesystem::exists(recorder.output_path()));
}

// ffmpeg that never honours "q" is killed once the grace time after the stop request has passed,
// instead of recording for ever.
TEST_F(FakeRecording, AnFfmpegThatIgnoresTheStopIsKilledAfterTheGraceTime) {
    ScopedEnv record("FAKE_FFMPEG_RECORD", "ignore_q");
    FfmpegScreenRecorder recorder(requested);
    recorder.start();
    ASSERT_TRUE(testing::eventually([&] { return recorder.frames() > 0; }, 10s, 20ms));
    // Read before the request, so that the measured time covers the whole grace period.
    const auto stopped = std::chrono::steady_clock::now();
    recorder.request_stop();
    // The wait may last 15 s beyond the grace time but the test allows 5, so a wait that merely
    // timed out fails the upper bound instead of passing for a kill.
    recorder.wait(FfmpegScreenRecorder::STOP_GRACE_SECONDS + 15);
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_GE(took, std::chrono::duration<double>(FfmpegScreenRecorder::STOP_GRACE_SECONDS - 0.5));
    EXPECT_LT(took, std::chrono::duration<double>(FfmpegScreenRecorder::STOP_GRACE_SECONDS + 5));
    EXPECT_FALSE(recorder.error());  // frames were reported: the file is usable
}

TEST_F(FakeRecording, NoUsableGrabberIsAnError) {
    // These override the fixture's grabber listing and the display for this test, so building the
    // command fails and nothing is launched.
    ScopedEnv no_grabber("FAKE_FFMPEG_FILTERS", "");
    ScopedEnv no_display("DISPLAY", nullptr);
    FfmpegScreenRecorder recorder(requested, 2);
    recorder.start();
    recorder.wait(20);
    EXPECT_EQ(recorder.error().value_or(""), "nessun metodo di cattura schermo disponibile in ffmpeg");
    EXPECT_EQ(recording_runs(), 0u);
}

// A plain TEST, since the fixture would put its fake ffmpeg in place.
TEST(FfmpegScreenRecorderWithoutFfmpeg, ReportsItMissing) {
    TempDir dir;
    testing::NoFfmpeg none;
    FfmpegScreenRecorder recorder(dir / "video_raw_1.mp4");
    recorder.start();
    recorder.wait(10);
    EXPECT_EQ(recorder.error().value_or(""), "ffmpeg non trovato");
}

}  // namespace
}  // namespace quillora::screen
