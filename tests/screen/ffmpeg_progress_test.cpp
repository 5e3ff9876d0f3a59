/*
 * Checks how ffmpeg's progress lines become the clock time of the first video frame, and how that
 * time, the pauses and the audio origin become a merge plan. Lines are fed by hand with chosen
 * read times, so the expected values are exact, while one test runs the real ffmpeg to confirm
 * what its reports mean. A frame= line is held until a valid out_time_us= line follows, and the
 * pair gives one candidate for the first frame's time.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "engine/common/process.h"
#include "engine/screen/ffmpeg_merge_plan.h"
#include "engine/screen/ffmpeg_progress.h"
#include "tests/support/temp_dir.h"

namespace quillora::screen {
namespace {

TEST(FfmpegProgress, TheSmallestReadTimeMinusFrameTimeWins) {
    FfmpegProgress progress(5);
    progress.on_line("out_time_us=100000", 1.0);  // before any frame: ignored
    EXPECT_FALSE(progress.first_frame_wall());

    // Frame 1 starts at 0 s, so its read time, 10.3, is itself the first candidate.
    progress.on_line("frame=1\n", 10.3);
    progress.on_line("out_time_us=0", 10.3);
    EXPECT_DOUBLE_EQ(*progress.first_frame_wall(), 10.3);
    EXPECT_EQ(progress.frames(), 1);

    progress.on_line("frame=3", 10.55);
    progress.on_line("out_time_us=400000", 10.55);  // frame 3 started at 0.4 s: 10.15
    EXPECT_DOUBLE_EQ(*progress.first_frame_wall(), 10.15);

    // Frame 5 starts at 0.8 s, so this pair gives 12.0 - 0.8 = 11.2: a late read must not move the
    // estimate.
    progress.on_line("frame=5", 12.0);
    progress.on_line("out_time_us=800000", 12.0);  // later, larger candidate: kept the earlier
    EXPECT_DOUBLE_EQ(*progress.first_frame_wall(), 10.15);
    EXPECT_EQ(progress.frames(), 5);
}

TEST(FfmpegProgress, MalformedValuesChangeNothing) {
    FfmpegProgress progress(5);
    progress.on_line("frame=2", 5.0);
    progress.on_line("out_time_us=N/A", 5.0);
    progress.on_line("out_time_us=1.5", 5.0);
    EXPECT_FALSE(progress.first_frame_wall());
    // frame=2 was parsed, but no valid time has followed it, so the count is not published yet.
    EXPECT_EQ(progress.frames(), 0);
    progress.on_line("frame=abc", 6.0);  // keeps 2
    // Surrounding spaces are accepted; the held frame 2 starts at 0.2 s, hence 6.0 - 0.2 = 5.8.
    progress.on_line("  out_time_us=200000  ", 6.0);
    EXPECT_DOUBLE_EQ(*progress.first_frame_wall(), 5.8);
    EXPECT_EQ(progress.frames(), 2);
}

// ffmpeg's own reports: out_time_us is the start of the last written frame ((frame - 1) / fps),
// which is what OUT_TIME_FRAMES_AHEAD = 0 assumes.
TEST(FfmpegProgress, RealFfmpegReportsTheLastFramesStart) {
    testing::TempDir dir;
    common::SpawnOptions options;
    // -re paces the two seconds of video in real time, so that a report every 0.25 s leaves
    // several to check; at full speed ffmpeg could finish before printing three.
    options.argv = {"ffmpeg", "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:1",
                    "-stats_period", "0.25", "-y", "-re", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=5",
                    "-t", "2", "-r", "5", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                    "-g", "50", (dir / "out.mkv").string()};
    options.stdout_mode = common::StreamMode::Pipe;
    const auto result = common::run_process(options, std::chrono::seconds(30));
    ASSERT_EQ(result.exit_code, 0);

    std::istringstream lines(result.out);
    long long frame = 0;
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("frame=", 0) == 0) frame = std::stoll(line.substr(6));
        if (line.rfind("out_time_us=", 0) == 0 && frame > 0 && line.find("N/A") == std::string::npos) {
            const double out_time = std::stoll(line.substr(12)) / 1e6;
            const double last_frame_start = (frame - 1) / 5.0 + OUT_TIME_FRAMES_AHEAD / 5.0;
            EXPECT_NEAR(out_time, last_frame_start, 0.002) << "frame " << frame;
            ++checked;
        }
    }
    EXPECT_GE(checked, 3);
}

struct PlanCase {
    const char* name;
    std::optional<double> first_frame;
    std::vector<PauseInterval> pauses;
    std::optional<double> audio_origin;
    const char* expected;
};

TEST(FfmpegMergePlan, OffsetAndCutsOnTheVideoTimeLine) {
    // Cuts are clock times minus the first frame's time. A pause that ended before that frame
    // vanishes and one running across it is clamped: 99.5 to 101.25 with a first frame at 100.0
    // gives [0.0,1.25]. The open pause runs to now, 150.0 - 100.0 = 50.0. The offset is first
    // frame minus audio origin, 100.5 - 99.0 = 1.5, and is negative when the video began first.
    const double now = 150.0;
    const PlanCase cases[] = {
        {"no frame ever reported", std::nullopt, {{101.0, 102.0}}, 99.0, R"({"mode":"copy","offset":0.0,"cuts":[]})"},
        {"no pause", 100.5, {}, 99.0, R"({"mode":"copy","offset":1.5,"cuts":[],"fps":5})"},
        {"audio origin unknown", 100.5, {}, std::nullopt, R"({"mode":"copy","offset":0.0,"cuts":[],"fps":5})"},
        {"pauses before, across and after the first frame", 100.0,
         {{98.0, 99.0}, {99.5, 101.25}, {110.0, 112.0004}}, 99.9,
         R"({"mode":"cut","offset":0.1,"cuts":[[0.0,1.25],[10.0,12.0]],"fps":5})"},
        {"open pause ends now", 100.0, {{140.0, std::nullopt}}, 100.0,
         R"({"mode":"cut","offset":0.0,"cuts":[[40.0,50.0]],"fps":5})"},
        {"video started before the audio", 100.0, {}, 100.25, R"({"mode":"copy","offset":-0.25,"cuts":[],"fps":5})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffmpeg_merge_plan(c.first_frame, c.pauses, c.audio_origin, now, 5).dump(), c.expected) << c.name;
}

}  // namespace
}  // namespace quillora::screen
