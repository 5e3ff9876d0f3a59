/*
 * Pins the exact ffmpeg command line built for each merge mode and the time limit derived from a
 * WAV's length. A plan is JSON whose mode selects the shape: copy shifts the untouched video, cut
 * filters and re-encodes it, and other or absent modes fall to legacy, which retimes it. Expected
 * argument lists are compared whole, so order counts too: ffmpeg applies an option to the input or
 * output that follows it. Cut mode also asks ffmpeg for its encoders, hence the fake ffmpeg in
 * those tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/screen/merge_command.h"
#include "tests/audio/wav_bytes.h"
#include "tests/screen/fake_ffmpeg.h"
#include "tests/screen/media_probe.h"

namespace quillora::screen {
namespace {

using Args = std::vector<std::string>;
using testing::FakeFfmpeg;
using testing::ScopedEnv;

const Args AUDIO_OPTIONS = {"-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"};

// Appends the audio options shared by the three modes, then what comes after them, such as
// -shortest and the output name.
Args with_audio_options(Args head, const Args& after = {}) {
    head.insert(head.end(), AUDIO_OPTIONS.begin(), AUDIO_OPTIONS.end());
    head.insert(head.end(), after.begin(), after.end());
    return head;
}

Args command(const std::string& ffmpeg, const MergePlan& plan) { return _merge_command(ffmpeg, "v.mkv", "a.wav", "out.mp4", plan); }

TEST(MergeCommand, CopyShiftsTheCopiedVideoByTheOffset) {
    const Args tail = {"-i", "v.mkv", "-i", "a.wav", "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"};
    // -itsoffset applies to the next input, so it has to stand before the video's -i; after it,
    // the audio would be shifted.
    Args shifted = {"ff", "-y", "-itsoffset", "-0.250"};
    shifted.insert(shifted.end(), tail.begin(), tail.end());
    Args unshifted = {"ff", "-y"};
    unshifted.insert(unshifted.end(), tail.begin(), tail.end());

    EXPECT_EQ(command("ff", {{"mode", "copy"}, {"offset", -0.25}}), with_audio_options(shifted, {"out.mp4"}));
    // An offset of 4 ms is small enough to be left out, and an empty cuts list is accepted in copy
    // mode.
    EXPECT_EQ(command("ff", {{"mode", "copy"}, {"offset", 0.004}, {"cuts", MergePlan::array()}}),
              with_audio_options(unshifted, {"out.mp4"}));
}

TEST(MergeCommand, CutRemovesPausesAndPadsTheStart) {
    FakeFfmpeg fake;
    ScopedEnv encoders("FAKE_FFMPEG_ENCODERS", " libx264 \n mpeg4 ");
    const std::string ff = fake.path().string();
    // In the first case select drops 10.0 to 20.5 s, setpts=N/(5*TB) renumbers the kept frames at
    // 5 per second to close the gap, and tpad repeats the first frame for 1.2 s. In the second the
    // video began 0.5 s before the audio, so that stretch becomes one more cut, 0.000 to 0.500,
    // and no padding is added. In the third there is nothing to remove or pad, and the missing fps
    // means 5.
    struct Case {
        MergePlan plan;
        std::string filter;
    } cases[] = {
        {{{"mode", "cut"}, {"offset", 1.2}, {"cuts", {{10.0, 20.5}}}, {"fps", 5}},
         "[0:v]setpts=PTS-STARTPTS,select='not(between(t,10.000,20.500))',setpts=N/(5*TB),"
         "tpad=start_duration=1.200:start_mode=clone,format=yuv420p[v]"},
        {{{"mode", "cut"}, {"offset", -0.5}, {"cuts", {{3.0, 4.0}}}, {"fps", 5}},
         "[0:v]setpts=PTS-STARTPTS,select='not(between(t,0.000,0.500)+between(t,3.000,4.000))',"
         "setpts=N/(5*TB),format=yuv420p[v]"},
        {{{"mode", "cut"}, {"offset", 0.0}, {"cuts", MergePlan::array()}}, "[0:v]setpts=PTS-STARTPTS,format=yuv420p[v]"},
    };
    for (const auto& c : cases) {
        // A copy taken before the call shows that building the command leaves the caller's plan
        // unchanged.
        const MergePlan before = c.plan;
        const int fps = c.plan.value("fps", 5);
        EXPECT_EQ(command(ff, c.plan),
                  with_audio_options({ff, "-y", "-i", "v.mkv", "-i", "a.wav", "-filter_complex", c.filter, "-map",
                                      "[v]", "-map", "1:a:0", "-r", std::to_string(fps), "-c:v", "libx264",
                                      "-preset", "ultrafast", "-crf", "30"},
                                     {"out.mp4"}));
        EXPECT_EQ(c.plan, before);
    }
}

TEST(MergeCommand, CutUsesTheProbedEncoder) {
    // A fractional fps is truncated, not rounded: 5.9 gives "-r 5".
    const MergePlan plan = {{"mode", "cut"}, {"fps", 5.9}};
    const auto encoder_options = [&](const char* listing) {
        FakeFfmpeg fake;
        ScopedEnv encoders("FAKE_FFMPEG_ENCODERS", listing);
        Args argv = command(fake.path().string(), plan);
        const auto r = std::find(argv.begin(), argv.end(), "-r");
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a lambda that
        // returns Args cannot do.
        EXPECT_EQ(*(r + 1), "5");
        const auto at = std::find(argv.begin(), argv.end(), "-c:v");
        // Keeps the slice from -c:v up to -c:a, the part that depends on the encoder.
        return Args(at, std::find(at, argv.end(), "-c:a"));
    };
    EXPECT_EQ(encoder_options(""), (Args{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "30"}));
    EXPECT_EQ(encoder_options(" mpeg4 "), (Args{"-c:v", "mpeg4"}));
    // h264_mf is preferred over mpeg4 when both are listed, and it gets a bitrate instead of
    // -preset and -crf.
    EXPECT_EQ(encoder_options(" h264_mf \n mpeg4 "), (Args{"-c:v", "h264_mf", "-b:v", "600k"}));
}

TEST(MergeCommand, LegacyRetimesToTheMeasuredRate) {
    const Args tail = {"-i", "v.mkv", "-i", "a.wav", "-c:v", "libx264", "-preset", "veryfast", "-crf", "28"};
    // Placed before the video's -i, -r replaces its timestamps: 78 frames at 7.8 per second then
    // last 10 s. A rate of 0 or none leaves the video's own timing.
    Args retimed = {"ff", "-y", "-r", "7.800000"};
    retimed.insert(retimed.end(), tail.begin(), tail.end());
    Args plain = {"ff", "-y"};
    plain.insert(plain.end(), tail.begin(), tail.end());

    EXPECT_EQ(command("ff", {{"mode", "legacy"}, {"fps_in", 7.8}}), with_audio_options(retimed, {"-shortest", "out.mp4"}));
    EXPECT_EQ(command("ff", {{"mode", "legacy"}, {"fps_in", 0}}), with_audio_options(plain, {"-shortest", "out.mp4"}));
    EXPECT_EQ(command("ff", MergePlan::object()), with_audio_options(plain, {"-shortest", "out.mp4"}));
    // An unknown mode is treated as legacy and still honours fps_in.
    EXPECT_EQ(command("ff", {{"mode", "fast"}, {"fps_in", 7.8}}), with_audio_options(retimed, {"-shortest", "out.mp4"}));
}

// A wrong type or shape throws: text as the offset, a cut with one end, and cuts that are no list.
TEST(MergeCommand, MalformedPlansAreRefused) {
    EXPECT_THROW(command("ff", {{"mode", "copy"}, {"offset", "soon"}}), std::invalid_argument);
    EXPECT_THROW(command("ff", {{"mode", "cut"}, {"cuts", {{1.0}}}}), std::invalid_argument);
    EXPECT_THROW(command("ff", {{"mode", "cut"}, {"cuts", 3}}), std::invalid_argument);
}

// Twice the duration with a floor of 900 s: 5 minutes would give 600 and is raised to 900, 30
// minutes give 3600. With rate 0 read as 16000, 57,600,000 frames are 3600 s and give 7200.
TEST(MergeTimeout, TwiceTheCallAtLeastFifteenMinutes) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        int rate;
        long long frames;
        int expected;
    } cases[] = {
        {"5 minutes", 16000, 5LL * 60 * 16000, 900},
        {"30 minutes", 16000, 30LL * 60 * 16000, 3600},
        {"rate 0 means 16 kHz", 0, 60LL * 60 * 16000, 7200},
    };
    for (const auto& c : cases) {
        const auto wav = dir / (std::string(c.name) + ".wav");
        // The hour-long case would need about 115 MB of real samples; a sparse file spares the
        // disk.
        testing::write_sparse_wav(wav, c.rate, c.frames);
        EXPECT_EQ(_merge_timeout_for(wav), c.expected) << c.name;
    }
    // A recording cut by a crash: the header's hour would allow two hours; the second it holds, the minimum.
    testing::write_bytes(dir / "cut.wav", testing::cut_wav_bytes(16000, 16000 * 3600, 16000));
    EXPECT_EQ(_merge_timeout_for(dir / "cut.wav"), 900);
    // An unreadable length yields the minimum instead of an exception, here for an absent file and
    // below for one that is no WAV.
    EXPECT_EQ(_merge_timeout_for(dir / "missing.wav"), 900);
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the next line reads it.
    std::ofstream(dir / "junk.wav") << "not a wav";
    EXPECT_EQ(_merge_timeout_for(dir / "junk.wav"), 900);
}

}  // namespace
}  // namespace quillora::screen
