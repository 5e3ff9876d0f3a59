/*
 * Runs whole merges and checks what is left on disk and in the log after success, failure, an
 * unreadable result, a full disk and a missing ffmpeg. _merge_in_subprocess lets ffmpeg write
 * under a temporary name beside the output, and the final name appears once the result has proved
 * readable. Failures to run or finish give false, while a malformed plan throws. The fixture
 * supplies inputs and a private temporary folder, and most of its tests end by checking that both
 * folders hold just what they should.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/screen/merge.h"
#include "tests/support/log_watch.h"
#include "tests/backend/media.h"
#include "tests/screen/fake_ffmpeg.h"
#include "tests/screen/media_probe.h"
#include "tests/support/private_tmpfs.h"

namespace quillora::screen {
namespace {

using testing::FakeFfmpeg;
using testing::ScopedEnv;
using testing::TempDir;

// A file that cannot be opened reads as empty text, so a lost input fails the comparison with its
// old content.
std::string content_of(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Inputs for a merge, with a private temporary folder to see what the merge leaves there.
struct MergeFixture : ::testing::Test {
    // tmp must be declared before tmpdir, which takes its path while the fixture is being built.
    TempDir dir, tmp;
    ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    std::filesystem::path video = dir / "video_raw_1.mkv", audio = dir / "call_1.wav", output = dir / "call_1.mp4";
    // Plain text is enough where the fake ffmpeg or no ffmpeg runs; the real merge overwrites both
    // files with playable media.
    void SetUp() override {
        std::ofstream(video) << "video";
        std::ofstream(audio) << "audio";
    }
    std::vector<std::string> names_in_dir() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        // directory_iterator gives no fixed order, so the names are sorted for comparison. Names
        // starting with a dot are listed too, so a leftover .partial- file would show.
        std::sort(names.begin(), names.end());
        return names;
    }
    // No error file of a merge is left in the temporary folder (other tests' folders may be there).
    bool temp_folder_empty() const {
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            if (entry.path().extension() == ".txt") return false;
        return true;
    }
};

TEST_F(MergeFixture, FailingFfmpegLeavesNoOutputAndKeepsTheInputs) {
    FakeFfmpeg fake;
    ScopedEnv merge("FAKE_FFMPEG_MERGE", "fail");
    // The plan is well formed, so the false result comes from ffmpeg's own failure.
    EXPECT_FALSE(_merge_in_subprocess(video, audio, output, {{"mode", "copy"}, {"offset", 0.5}}));
    EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"call_1.wav", "video_raw_1.mkv"}));
    EXPECT_EQ(content_of(video), "video");
    EXPECT_EQ(content_of(audio), "audio");
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(MergeFixture, AnOutputThatFfmpegCallsFinishedButIsNotWholeIsDiscarded) {
    FakeFfmpeg fake;  // ends with status 0 over a file that no player can read
    testing::LogWatch log;
    // Exit status 0 is not enough: the result is read back before it takes the final name, and
    // here that step rejects it.
    EXPECT_FALSE(_merge_in_subprocess(video, audio, output, {{"mode", "legacy"}, {"fps_in", 8.0}}));
    EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"call_1.wav", "video_raw_1.mkv"}));
    EXPECT_TRUE(temp_folder_empty());
    EXPECT_TRUE(log.contains("[ERROR] ffmpeg merge output is not whole: ffmpeg cannot read it back")) << log.text();
    // ffmpeg wrote under a temporary name beside the output, never the output itself.
    ASSERT_GE(fake.calls().size(), 1u);
    // The expected command stops at ".partial-" because the characters between it and the final
    // name vary; starts_with and ends_with check the two fixed ends. The rate 8.0 appears as
    // 8.000000.
    const std::string prefix = "-y -r 8.000000 -i " + video.string() + " -i " + audio.string() +
                               " -c:v libx264 -preset veryfast -crf 28 -c:a aac -b:a 96k -movflags +faststart"
                               " -shortest " + (dir / ".partial-").string();
    EXPECT_TRUE(fake.calls()[0].starts_with(prefix) && fake.calls()[0].ends_with("-call_1.mp4")) << fake.calls()[0];
}

TEST_F(MergeFixture, ARealMergeIsPutInPlaceWhole) {
    // No fake is installed here, so the real ffmpeg runs. Two seconds at 5 frames per second make
    // the 10 frames expected below, all of which a stream copy must keep.
    testing::make_media(video, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=5:duration=2", "-c:v", "libx264"});
    testing::write_silent_wav(audio, 2.0);
    testing::LogWatch log;
    ASSERT_TRUE(_merge_in_subprocess(video, audio, output, {{"mode", "copy"}, {"offset", 0.0}}));
    EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"call_1.mp4", "call_1.wav", "video_raw_1.mkv"}));
    const auto merged = testing::probe_streams(output);
    // The tolerance leaves room for AAC, which stores sound in blocks and so seldom matches the
    // length exactly.
    EXPECT_NEAR(testing::first_stream(merged, "audio")->duration, 2.0, 0.1);
    EXPECT_EQ(testing::first_stream(merged, "video")->frames, 10);
    EXPECT_TRUE(temp_folder_empty());
    // The clip is far below a megabyte, so its size rounds to 0.0.
    EXPECT_TRUE(log.contains("[INFO] ffmpeg merge OK (copy): output=0.0 MB\n")) << log.text();
}

TEST_F(MergeFixture, WithoutFfmpegNothingIsCreated) {
    testing::NoFfmpeg none;
    // A missing ffmpeg is an ordinary failure: false, with no exception.
    EXPECT_FALSE(_merge_in_subprocess(video, audio, output, {{"mode", "copy"}}));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(MergeFixture, AMalformedPlanFailsBeforeFfmpegStarts) {
    FakeFfmpeg fake;
    // The exception tells a caller's mistake from a failed merge, and the empty call log shows
    // that the plan is checked before any process starts.
    EXPECT_THROW(_merge_in_subprocess(video, audio, output, {{"mode", "copy"}, {"offset", "x"}}),
                 std::invalid_argument);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(MergeFixture, LogsWhatBecameOfEachMerge) {
    {
        // Each half has its own log watch and its own ffmpeg setup, so messages of the first merge
        // cannot satisfy the checks of the second.
        testing::LogWatch log;
        FakeFfmpeg fake;
        ScopedEnv merge("FAKE_FFMPEG_MERGE", "fail");
        EXPECT_FALSE(_merge_in_subprocess(video, audio, output, {{"mode", "cut"}}));
        EXPECT_TRUE(log.contains("[ERROR] ffmpeg merge failed (rc=1): Error while filtering: half a file written\n"))
            << log.text();
        // The text ends at ".partial-" because the rest of the temporary name varies.
        EXPECT_TRUE(log.contains("[WARNING] Removed partial merge output " + (dir / ".partial-").string()))
            << log.text();
    }
    {
        testing::LogWatch log;
        testing::NoFfmpeg none;
        EXPECT_FALSE(_merge_in_subprocess(video, audio, output, {{"mode", "copy"}}));
        EXPECT_TRUE(log.contains("[WARNING] _merge_in_subprocess: ffmpeg not found\n")) << log.text();
    }
}

TEST(MergeToFullDisk, FailsAsDiskFullAndLeavesNothing) {
    TempDir inputs;
    // The small disk is mounted on a folder of its own, so the inputs beside it are not short of
    // space.
    const auto output_dir = inputs / "recordings";
    // Mounted before anything starts a thread; room for a small part of the merged file only.
    testing::PrivateTmpfs disk(output_dir, 16 * 1024);
    // Mounting needs rights that some machines withhold; the test is then skipped, not failed.
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
    const auto video = inputs / "video_raw_1.mkv", audio = inputs / "call_1.wav";
    // The bytes of the generated video are kept, to show below that the failed merge left its
    // input untouched.
    const std::string raw = testing::make_media(
        video, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=5:duration=20", "-c:v", "libx264"});
    testing::write_silent_wav(audio, 20.0);
    testing::LogWatch log;
    EXPECT_FALSE(_merge_in_subprocess(video, audio, output_dir / "call_1.mp4", {{"mode", "copy"}}));
    // This also covers the half-written temporary file, which would go on filling the disk if it
    // stayed.
    EXPECT_TRUE(std::filesystem::is_empty(output_dir));
    EXPECT_EQ(testing::file_bytes(video), raw);
    // A full disk gets its own message, distinct from the general "ffmpeg merge failed" one.
    EXPECT_TRUE(log.contains("[ERROR] Merge into " + (output_dir / "call_1.mp4").string() + " failed: the disk is full"))
        << log.text();
}

TEST(DiscardPartialOutput, RemovesAFileAndToleratesNone) {
    TempDir dir;
    std::ofstream(dir / "half.mp4") << "half";
    _discard_partial_output(dir / "half.mp4");
    EXPECT_FALSE(std::filesystem::exists(dir / "half.mp4"));
    // The file is gone by now: discarding must tolerate that, since a merge can fail before any
    // output exists.
    EXPECT_NO_THROW(_discard_partial_output(dir / "half.mp4"));
}

}  // namespace
}  // namespace quillora::screen
