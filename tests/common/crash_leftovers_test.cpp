/*
 * Checks how files still being written are told from those a crash left behind. A PartialFile
 * lives under a temporary name beside its target until commit gives it the final one, and a lock
 * on a file shows that some process still uses it. remove_crash_leftovers sweeps a recordings
 * folder and a temp folder, and answers the paths it removed. Child processes holding locks play
 * the other running instances; killing them turns their files into leftovers.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>

#include "engine/common/crash_leftovers.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/partial_file.h"
#include "engine/common/process.h"
#include "engine/common/scratch_dir.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sorted because a directory iterator promises no order; the tests compare whole listings with one
// vector.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(PartialFile, TheFinalNameAppearsOnlyWithTheCommit) {
    TempDir dir;
    {
        PartialFile partial(dir / "call_1.wav");
        EXPECT_EQ(partial.path().parent_path(), dir.path());
        EXPECT_TRUE(is_partial_file_name(partial.path().filename().native()));
        EXPECT_EQ(partial.path().extension(), ".wav");  // what ffmpeg picks the format by
        EXPECT_FALSE(is_abandoned(partial.path()));
        write_text(partial.path(), "whole");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{partial.path().filename()});
        partial.commit();
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"call_1.wav"});
    {
        PartialFile partial(dir / "call_2.wav");
        write_text(partial.path(), "half");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"call_1.wav"}) << "what was not committed goes";
    // Near misses: a final name, the bare prefix, a prefix with no name after it, one with "X"
    // where the second dash belongs, and a hidden file of another shape.
    for (const char* other : {"call_1.wav", ".partial-", ".partial-abcdef", ".partial-abcdefXcall.wav", ".call.wav.x"})
        EXPECT_FALSE(is_partial_file_name(other)) << other;
}

// A process other than this one marking a file in use, as a second instance of the program would;
// SIGKILL ends it as a crash would.
struct OtherProcessMark {
    Child holder;
    // flock holds the lock itself (not its sleeping child), so its death frees the file.
    static SpawnOptions options(const fs::path& file) {
        SpawnOptions o;
        o.argv = {"flock", "--exclusive", "--close", file.string(), "sleep", "600"};
        return o;
    }
    explicit OtherProcessMark(const fs::path& file)
        : holder(Child::spawn(options(file))) {
        // flock takes the lock some time after spawn returns. Without this wait a sweep could come
        // first and take the file for a leftover.
        testing::eventually([&] { return !is_abandoned(file); }, std::chrono::seconds(5),
                            std::chrono::milliseconds(10));
    }
};

TEST(CrashLeftovers, OnlyOurFilesThatNoLiveRunUsesAreRemoved) {
    TempDir recordings, temp;
    write_text(recordings / "call_20260101_100000.wav", "a session");
    write_text(recordings / "recording_ext_20260101_100000.webm", "a kept original");
    write_text(recordings / ".partial-AbC123-call_20260101_110000.wav", "cut by a crash");
    write_text(recordings / "video_raw_20260101_110000.ffmpeg.txt", "ffmpeg's chatter");
    write_text(recordings / ".partial-XyZ789-call_20260101_120000.wav", "another instance at work");
    fs::create_directory(temp / "quillora-upload-AbC123");
    write_text(temp / "quillora-upload-AbC123" / "audio.webm", "an upload as received");
    write_text(temp / "quillora-ffmpeg-AbC123.txt", "errors");
    write_text(temp / "quillora_transcribe_AbC123", "chunks");
    write_text(temp / "quillora-ffmpeg-XyZ789.txt", "another instance's errors");
    write_text(temp / "quillora-test-AbC123", "not ours to judge");
    write_text(temp / "somebody-else.txt", "not ours");

    std::optional<OtherProcessMark> other_instance;
    other_instance.emplace(recordings / ".partial-XyZ789-call_20260101_120000.wav");
    OtherProcessMark other_errors(temp / "quillora-ffmpeg-XyZ789.txt");
    // These two are in use by this very process, and the sweep must spare them just as it spares
    // those of another instance.
    PartialFile ours_in_progress(recordings / "call_20260101_130000.wav");
    ScratchDir ours_in_use(temp.path(), "quillora-upload-");

    const auto removed = remove_crash_leftovers(recordings.path(), temp.path());
    // The five are the AbC123 partial recording, the ffmpeg.txt beside it, the upload folder (one
    // entry, though it holds a file), the AbC123 error file and the transcribe file.
    EXPECT_EQ(removed.size(), 5u);
    auto expected_recordings = std::vector<std::string>{
        ".partial-XyZ789-call_20260101_120000.wav", ours_in_progress.path().filename(), "call_20260101_100000.wav",
        "recording_ext_20260101_100000.webm"};
    // The name of our own partial file is known only at run time, so its place in the order is
    // too.
    std::sort(expected_recordings.begin(), expected_recordings.end());
    EXPECT_EQ(names_in(recordings.path()), expected_recordings);
    auto expected_temp = std::vector<std::string>{ours_in_use.path().filename(), "quillora-ffmpeg-XyZ789.txt",
                                                  "quillora-test-AbC123", "somebody-else.txt"};
    std::sort(expected_temp.begin(), expected_temp.end());
    EXPECT_EQ(names_in(temp.path()), expected_temp);

    // The other instance crashes: what it was making is a leftover now.
    other_instance->holder.kill_group(SIGKILL);
    // Once the holder is reaped its descriptors are closed and the lock is free; a sweep before
    // that could still find the file in use.
    other_instance->holder.wait();
    // Only the recording goes: other_errors still holds the lock on the XyZ789 error file in the
    // temp folder.
    EXPECT_EQ(remove_crash_leftovers(recordings.path(), temp.path()),
              std::vector<fs::path>{recordings / ".partial-XyZ789-call_20260101_120000.wav"});
}

TEST(CrashLeftovers, AFileThatAChildOfADeadRunStillWritesStays) {
    TempDir recordings, temp;
    const fs::path partial = recordings / ".partial-AbC123-call_20260101_110000.wav";
    write_text(partial, "ffmpeg still at work");
    std::optional<InUseMark> mark(std::in_place, partial);
    SpawnOptions options;
    options.argv = {"sleep", "600"};
    // The child gets a copy of the mark's descriptor. The lock belongs to the open file that both
    // copies refer to, so it lasts until the last copy is closed.
    options.held_fd = mark->fd();
    Child writer = Child::spawn(options);
    mark.reset();  // the run that made the mark is gone; its child goes on
    // The name alone would make this file a leftover; the lock held by the sleeping child is what
    // keeps it.
    EXPECT_TRUE(remove_crash_leftovers(recordings.path(), temp.path()).empty());
    EXPECT_TRUE(fs::exists(partial));

    writer.kill_group(SIGKILL);
    // The child's end closes the last copy of the descriptor, so the same sweep now removes the
    // file.
    writer.wait();
    EXPECT_EQ(remove_crash_leftovers(recordings.path(), temp.path()), std::vector<fs::path>{partial});
}

}  // namespace
}  // namespace quillora::common
