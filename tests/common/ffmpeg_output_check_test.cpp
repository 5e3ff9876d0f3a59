#include <gtest/gtest.h>

#include <fstream>

#include "engine/common/ffmpeg_output_check.h"
#include "tests/backend/media.h"
#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// ffmpeg's closing figures for two seconds of output.
constexpr const char* TWO_SECONDS_REPORTED =
    "size=      63kB time=00:00:02.00 bitrate= 256.3kbits/s speed= 612x    \n"
    "video:0kB audio:62kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.12%\n";

void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

struct OutputCheckCase {
    const char* name;
    std::string bytes;
    const char* extension;
    std::string reported = TWO_SECONDS_REPORTED;
    bool complete = false;
};

TEST(FfmpegOutputCheck, OnlyAWholeFileOfTheReportedLengthCounts) {
    TempDir dir;
    const std::string wav = testing::make_media(dir / "made.wav", {"-f", "lavfi", "-i", "sine=duration=2", "-ac", "1",
                                                                   "-ar", "16000", "-c:a", "pcm_s16le"});
    const std::string mp4 = testing::make_media(dir / "made.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=2",
                                                                   "-c:v", "libx264", "-movflags", "+faststart"});
    std::string placeholder_sizes = wav;  // what ffmpeg leaves when it cannot write the file's end
    placeholder_sizes.replace(4, 4, "\xff\xff\xff\xff");
    const OutputCheckCase cases[] = {
        {"whole WAV", wav, ".wav", TWO_SECONDS_REPORTED, true},
        {"whole MP4", mp4, ".mp4", TWO_SECONDS_REPORTED, true},
        {"no figures to compare: the file alone decides", wav, ".wav", "", true},
        {"WAV without its end", wav.substr(0, wav.size() - 1000), ".wav"},
        {"WAV whose end was never written", placeholder_sizes, ".wav"},
        {"MP4 cut short", mp4.substr(0, mp4.size() / 2), ".mp4"},
        {"empty", "", ".mp4"},
        {"WAV shorter than ffmpeg reported", wav, ".wav", "size=  313kB time=00:00:10.00 bitrate=256.0kbits/s"},
        {"not media at all", "merged\n", ".mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / (std::string("output") + c.extension);
        write_bytes(output, c.bytes);
        const OutputCheck check = check_ffmpeg_output("ffmpeg", output, c.reported);
        EXPECT_EQ(check.complete, c.complete) << check.problem;
        EXPECT_EQ(check.problem.empty(), c.complete);
    }
}

TEST(FfmpegOutputCheck, ReadsTheLastReportedLength) {
    EXPECT_EQ(reported_output_seconds(TWO_SECONDS_REPORTED), 2.0);
    EXPECT_EQ(reported_output_seconds("size=0kB time=00:00:00.01 x\rsize=1875kB time=01:02:03.50 bitrate=1"), 3723.5);
    EXPECT_EQ(reported_output_seconds("time=-00:00:01.50 "), -1.5);
    EXPECT_EQ(reported_output_seconds("size=N/A time=N/A bitrate=N/A"), std::nullopt);
    EXPECT_EQ(reported_output_seconds("no figures"), std::nullopt);
}

TEST(FfmpegOutputCheck, ADiskFullErrorOrNoRoomLeftMeansAFullDisk) {
    TempDir dir;
    EXPECT_TRUE(disk_is_full(dir.path(), "Error writing trailer of x.wav: No space left on device\n"));
    EXPECT_FALSE(disk_is_full(dir.path(), "Invalid data found when processing input\n"));
}

}  // namespace
}  // namespace quillora::common
