// Both recorders against a real X server and real ffmpeg: a private Xvfb with two RandR monitors,
// the second (odd-sized) painted a known colour by a small X client of the test.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/common/clock.h"
#include "engine/screen/ffmpeg_screen_recorder.h"
#include "engine/screen/merge.h"
#include "engine/screen/video_recorder.h"
#include "platform/monitors.h"
#include "tests/screen/colour_window.h"
#include "tests/screen/media_probe.h"
#include "tests/screen/xvfb_server.h"
#include "tests/support/eventually.h"
#include "tests/support/process_lookup.h"

namespace quillora::screen {
namespace {

using common::monotonic_seconds;
using platform::MonitorRect;
using testing::Rgb;

const MonitorRect FIRST{0, 0, 1280, 720};
const MonitorRect SECOND{1280, 0, 641, 481};
const Rgb RED{200, 40, 60};
const Rgb BLUE{30, 160, 220};

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

struct DesktopFixture : ::testing::Test {
    testing::TempDir dir;
    testing::XvfbServer xvfb{1921, 720};
    std::optional<testing::ColourWindow> window;

    void SetUp() override {
        xvfb.define_monitors({FIRST, SECOND});
        window.emplace(SECOND, RED);
    }

    struct Schedule {
        double change = 0;       // clock time of the colour change
        double pause_start = 0;
        double paused_for = 0;
        double stop = 0;         // clock time of the stop request
    };

    // The recording schedule of these tests, paced by the frames the recorder reports: 5 frames of the
    // first colour, the change, 3 frames of the second, a pause of about a second, then 8 frames more.
    static constexpr int FRAMES_BEFORE_CHANGE = 5, FRAMES_BEFORE_PAUSE = 3, FRAMES_AFTER_PAUSE = 8;
    Schedule record_with_pause(ScreenRecorder& recorder, const std::function<int()>& frames) {
        const auto wait_for_frames = [&](int count) {
            testing::eventually([&] { return frames() >= count; }, std::chrono::seconds(60),
                                std::chrono::milliseconds(10));
            EXPECT_GE(frames(), count) << "the recorder stopped delivering frames";
        };
        Schedule at;
        recorder.start();
        wait_for_frames(FRAMES_BEFORE_CHANGE);
        at.change = monotonic_seconds();
        window->set_colour(BLUE);
        wait_for_frames(frames() + FRAMES_BEFORE_PAUSE);
        at.pause_start = monotonic_seconds();
        recorder.pause();
        sleep_seconds(1.0);  // the pause itself: a stretch of time that must leave no frames
        recorder.resume();
        at.paused_for = monotonic_seconds() - at.pause_start;
        wait_for_frames(frames() + FRAMES_AFTER_PAUSE);
        at.stop = monotonic_seconds();
        recorder.request_stop();
        recorder.wait(60);
        return at;
    }
    static constexpr int FRAMES_UNPAUSED = FRAMES_BEFORE_CHANGE + FRAMES_BEFORE_PAUSE + FRAMES_AFTER_PAUSE;
};

TEST_F(DesktopFixture, MonitorListHasTheUnionFirst) {
    EXPECT_EQ(platform::list_monitors(), (std::vector<MonitorRect>{{0, 0, 1921, 720}, FIRST, SECOND}));
}

TEST_F(DesktopFixture, FfmpegRecorderRecordsTheMonitorAndPlansTheMerge) {
    const double audio_origin = monotonic_seconds();
    FfmpegScreenRecorder recorder(dir / "video_raw_1.mp4", 2);
    const auto at = record_with_pause(recorder, [&] { return recorder.frames(); });
    const double audio_seconds = at.stop - audio_origin - at.paused_for;

    ASSERT_FALSE(recorder.error()) << *recorder.error();
    const auto raw = testing::first_stream(testing::probe_streams(recorder.output_path()), "video");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->codec_name, "h264");  // an odd-width monitor still records with libx264
    EXPECT_EQ(raw->width, 640);
    EXPECT_EQ(raw->height, 480);
    EXPECT_GE(raw->frames, FRAMES_UNPAUSED);

    // Colours, and the first frame's time: the first blue frame's clock time, estimated from
    // ffmpeg's progress, lies within one frame after the moment the colour changed.
    const auto colours = testing::pixel_series(recorder.output_path(), 320, 240);
    ASSERT_EQ(colours.size(), raw->frame_times.size());
    EXPECT_TRUE(testing::close_to(colours.front(), RED));
    EXPECT_TRUE(testing::close_to(colours.back(), BLUE));
    size_t first_blue = 0;
    while (first_blue < colours.size() && !testing::close_to(colours[first_blue], BLUE)) ++first_blue;
    ASSERT_LT(first_blue, colours.size());
    const double estimated = *recorder.first_frame_wall() + raw->frame_times[first_blue] - raw->frame_times[0];
    EXPECT_GE(estimated - at.change, -0.03);
    EXPECT_LE(estimated - at.change, 1.0 / 5 + 0.05);

    const MergePlan plan = recorder.merge_plan(audio_origin);
    EXPECT_EQ(plan["mode"], "cut");
    EXPECT_EQ(plan["fps"], 5);
    const double offset = plan["offset"];
    EXPECT_NEAR(offset, *recorder.first_frame_wall() - audio_origin, 0.001);
    EXPECT_GT(offset, 0.0);
    ASSERT_EQ(plan["cuts"].size(), 1u);
    const double cut_start = plan["cuts"][0][0], cut_end = plan["cuts"][0][1];
    EXPECT_NEAR(cut_end - cut_start, at.paused_for, 0.05);
    EXPECT_NEAR(cut_start, at.pause_start - *recorder.first_frame_wall(), 0.01);

    const auto wav = dir / "call_1.wav";
    testing::write_silent_wav(wav, audio_seconds);

    // Cut: the paused second is gone and the start is padded by the offset.
    ASSERT_TRUE(_merge_in_subprocess(recorder.output_path(), wav, dir / "cut.mp4", plan));
    const auto cut = testing::probe_streams(dir / "cut.mp4");
    EXPECT_NEAR(testing::first_stream(cut, "audio")->duration, audio_seconds, 0.1);
    const auto cut_video = testing::first_stream(cut, "video");
    EXPECT_NEAR(cut_video->start_time, 0.0, 0.01);
    const double raw_seconds = static_cast<double>(raw->frames) / 5;
    EXPECT_NEAR(cut_video->duration, offset + raw_seconds - (cut_end - cut_start), 0.25);

    // Copy: the stream is copied and starts at the offset.
    MergePlan copy = plan;
    copy["mode"] = "copy";
    ASSERT_TRUE(_merge_in_subprocess(recorder.output_path(), wav, dir / "copy.mp4", copy));
    const auto copied = testing::probe_streams(dir / "copy.mp4");
    const auto copied_video = testing::first_stream(copied, "video");
    EXPECT_EQ(copied_video->frames, raw->frames);
    EXPECT_NEAR(copied_video->start_time, offset, 0.01);
    EXPECT_NEAR(testing::first_stream(copied, "audio")->duration, audio_seconds, 0.1);
}

TEST_F(DesktopFixture, FfmpegKilledMidRecordingLeavesAVideoThatMerges) {
    const double audio_origin = monotonic_seconds();
    FfmpegScreenRecorder recorder(dir / "video_raw_1.mp4", 2);
    recorder.start();
    testing::eventually([&] { return recorder.frames() >= 12; }, std::chrono::seconds(30),
                        std::chrono::milliseconds(50));
    ASSERT_GE(recorder.frames(), 12);
    const auto ffmpeg = testing::process_with_argument_containing(recorder.output_path().string());
    ASSERT_TRUE(ffmpeg);
    ASSERT_EQ(::kill(*ffmpeg, SIGKILL), 0);
    recorder.wait(60);

    EXPECT_FALSE(recorder.error()) << *recorder.error();
    const auto raw = testing::first_stream(testing::probe_streams(recorder.output_path()), "video");
    ASSERT_TRUE(raw) << "the killed recording must stay readable";
    EXPECT_GE(raw->frames, 10);  // all it reported but the frame or so still on its way

    const auto wav = dir / "call_1.wav";
    testing::write_silent_wav(wav, recorder.frames() / 5.0 + 1.0);
    const MergePlan plan = recorder.merge_plan(audio_origin);
    ASSERT_TRUE(_merge_in_subprocess(recorder.output_path(), wav, dir / "call_1.mp4", plan));
    EXPECT_EQ(testing::first_stream(testing::probe_streams(dir / "call_1.mp4"), "video")->frames, raw->frames);
}

TEST_F(DesktopFixture, FrameGrabbingRecorderWritesTheRealTimeAtItsRate) {
    VideoRecorder recorder(dir / "video_raw_2.mp4", VIDEO_FPS, 2);
    // wait() returns once the capture thread has let go of the display too: the display goes away
    // right after this test, and an X connection left open would end the process.
    record_with_pause(recorder, [&] { return recorder.frame_count(); });

    ASSERT_FALSE(recorder.error()) << *recorder.error();
    const auto raw = testing::first_stream(testing::probe_streams(recorder.output_path()), "video");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->codec_name, "mpeg4");
    // OpenCV's MPEG-4 writer keeps the grab's size, rounded down to even numbers.
    EXPECT_EQ(raw->width, 640);
    EXPECT_EQ(raw->height, 480);
    EXPECT_GE(raw->frames, FRAMES_UNPAUSED);
    EXPECT_EQ(raw->frames, recorder.frame_count());
    EXPECT_NEAR(recorder.actual_fps(), 8.0, 0.6);
    const auto colours = testing::pixel_series(recorder.output_path(), 320, 240);
    EXPECT_TRUE(testing::close_to(colours.front(), RED));
    EXPECT_TRUE(testing::close_to(colours.back(), BLUE));

    const MergePlan plan = recorder.merge_plan(monotonic_seconds());
    EXPECT_EQ(plan.dump(), MergePlan({{"mode", "legacy"}, {"fps_in", recorder.actual_fps()}}).dump());

    const auto wav = dir / "call_2.wav";
    const double audio_seconds = raw->frames / recorder.actual_fps();
    testing::write_silent_wav(wav, audio_seconds);
    ASSERT_TRUE(_merge_in_subprocess(recorder.output_path(), wav, dir / "legacy.mp4", plan));
    const auto merged = testing::probe_streams(dir / "legacy.mp4");
    const auto video = testing::first_stream(merged, "video");
    EXPECT_EQ(video->codec_name, "h264");
    EXPECT_NEAR(video->start_time, 0.0, 0.01);
    EXPECT_NEAR(video->duration, audio_seconds, 0.3);
    EXPECT_NEAR(testing::first_stream(merged, "audio")->duration, audio_seconds, 0.3);
}

TEST_F(DesktopFixture, FrameGrabbingRecorderReportsAMonitorOutsideTheList) {
    VideoRecorder recorder(dir / "video_raw_3.mp4", VIDEO_FPS, 5);
    const auto started = std::chrono::steady_clock::now();
    recorder.start();
    recorder.wait(30);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(recorder.error().value_or("").find("monitor 5"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(recorder.output_path()));
    EXPECT_DOUBLE_EQ(recorder.actual_fps(), 8.0);
}

}  // namespace
}  // namespace quillora::screen
