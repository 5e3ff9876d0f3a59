/*
 * Checks the verdict on whether ffmpeg left a whole output file. A real WAV and a real MP4 are
 * made once; the table then damages copies of them or pairs them with different error output, and
 * hands file and text to check_ffmpeg_output. Either one can fail a case: a broken file despite
 * normal figures, or a reported write error despite a file that looks whole. The other tests cover
 * finding the line of the failed write and recognising a full disk.
 */
#include <gtest/gtest.h>

#include <cstdint>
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

// The defaults describe a failure with normal closing figures, so a case that gives only name,
// bytes and extension must be refused for what is wrong in the file itself.
struct OutputCheckCase {
    const char* name;
    std::string bytes;
    const char* extension;
    std::string reported = TWO_SECONDS_REPORTED;
    bool complete = false;
};

// What ffmpeg prints when the disk fills under its last write, although it ends with status 0.
constexpr const char* TRAILER_NOT_WRITTEN =
    "size=      60kB time=00:00:02.00 bitrate= 256.3kbits/s speed= 612x    \n"
    "[wav @ 0x55d5c0] Error writing trailer of out.wav: No space left on device\n";

TEST(FfmpegOutputCheck, OnlyAWholeFileThatFfmpegCouldWriteCounts) {
    TempDir dir;
    const std::string wav = testing::make_media(dir / "made.wav", {"-f", "lavfi", "-i", "sine=duration=2", "-ac", "1",
                                                                   "-ar", "16000", "-c:a", "pcm_s16le"});
    // faststart puts the MP4's index at the front, so the half kept by the "cut short" case still
    // has its index and lacks only media data that the index points to.
    const std::string mp4 = testing::make_media(dir / "made.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=2",
                                                                   "-c:v", "libx264", "-movflags", "+faststart"});
    std::string placeholder_sizes = wav;  // what ffmpeg leaves when it cannot write the file's end
    // Bytes 4 to 7 of a WAV hold its RIFF size.
    placeholder_sizes.replace(4, 4, "\xff\xff\xff\xff");
    // Cut, its RIFF size then made to fit: only the data block's own size still tells.
    std::string data_past_the_end = wav.substr(0, wav.size() - 1000);
    // The RIFF size leaves out the first eight bytes, the "RIFF" tag and the size field itself: a
    // cut file of 63078 bytes gets 63070.
    const std::uint32_t riff_size = static_cast<std::uint32_t>(data_past_the_end.size() - 8);
    // The size is stored lowest byte first, so 63070 (0xF65E) becomes 5E F6 00 00.
    for (int i = 0; i < 4; ++i) data_past_the_end[4 + i] = static_cast<char>(riff_size >> (8 * i) & 0xff);
    const OutputCheckCase cases[] = {
        {"whole WAV", wav, ".wav", TWO_SECONDS_REPORTED, true},
        {"whole MP4", mp4, ".mp4", TWO_SECONDS_REPORTED, true},
        {"no figures to compare: the file alone decides", wav, ".wav", "", true},
        {"WAV without its end", wav.substr(0, wav.size() - 1000), ".wav"},
        {"WAV whose end was never written", placeholder_sizes, ".wav"},
        {"WAV whose data block runs past the file's end", data_past_the_end, ".wav"},
        {"MP4 cut short", mp4.substr(0, mp4.size() / 2), ".mp4"},
        {"empty", "", ".mp4"},
        // A browser's recording: its timestamps run ahead of its samples, so ffmpeg's figure is longer.
        {"WAV shorter than ffmpeg's time figure", wav, ".wav", "size=  313kB time=00:00:10.00 bitrate=256.0kbits/s", true},
        {"input damaged, output whole", wav, ".wav", "[matroska,webm @ 0x1] File ended prematurely\n", true},
        {"whole-looking WAV after a failed write", wav, ".wav", TRAILER_NOT_WRITTEN},
        {"whole-looking MP4 after a failed write", mp4, ".mp4", "av_interleaved_write_frame(): Disk quota exceeded\n"},
        {"not media at all", "merged\n", ".mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / (std::string("output") + c.extension);
        write_bytes(output, c.bytes);
        const OutputCheck check = check_ffmpeg_output("ffmpeg", output, c.reported);
        EXPECT_EQ(check.complete, c.complete) << check.problem;
        // A refusal must come with its reason, and a complete file with none.
        EXPECT_EQ(check.problem.empty(), c.complete);
    }
}

TEST(FfmpegOutputCheck, FindsTheLineOfAFailedWrite) {
    EXPECT_EQ(write_error_line(TRAILER_NOT_WRITTEN), "[wav @ 0x55d5c0] Error writing trailer of out.wav: No space left on device");
    // A carriage return ends a line too, as ffmpeg's progress output uses it, so only the text
    // after it is the answer.
    EXPECT_EQ(write_error_line("x\rError closing file out.mp4: Input/output error"), "Error closing file out.mp4: Input/output error");
    EXPECT_EQ(write_error_line(TWO_SECONDS_REPORTED), std::nullopt);
    EXPECT_EQ(write_error_line("[matroska,webm @ 0x1] File ended prematurely\n"), std::nullopt);
}

TEST(FfmpegOutputCheck, ADiskFullErrorOrNoRoomLeftMeansAFullDisk) {
    TempDir dir;
    EXPECT_TRUE(disk_is_full(dir.path(), "Error writing trailer of x.wav: No space left on device\n"));
    // The folder is the same in both calls, so the text alone makes the difference.
    EXPECT_FALSE(disk_is_full(dir.path(), "Invalid data found when processing input\n"));
}

}  // namespace
}  // namespace quillora::common
