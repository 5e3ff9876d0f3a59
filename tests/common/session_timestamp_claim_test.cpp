/*
 * Checks how claim_session_timestamp picks a second that no other session uses. Each test first
 * occupies some seconds from now on, by a locked file, a media or recap file, or an abandoned lock
 * file, and then looks at which timestamp the claim got. Timestamps have a fixed width, so
 * comparing them as strings compares them in time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <ctime>
#include <fstream>
#include <vector>

#include "engine/common/session_timestamp.h"
#include "engine/common/session_timestamp_claim.h"
#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

// Another copy of the program holding the lock file of ts (flock conflicts between two opens of
// one file even within a process).
UniqueFd held_elsewhere(const std::filesystem::path& folder, const std::string& ts) {
    UniqueFd fd(::open((folder / (".session_" + ts + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
}

TEST(SessionTimestampClaim, SkipsSecondsHeldByAnotherCopyAndFilesOfEarlierSessions) {
    testing::TempDir dir;
    const std::time_t now = std::time(nullptr);
    // Keeps the descriptors open during the claims, as a flock ends when its file is closed.
    std::vector<UniqueFd> others;
    for (int i = 0; i < 3; ++i) others.push_back(held_elsewhere(dir.path(), format_session_timestamp(now + i)));
    std::ofstream(dir / ("call_" + format_session_timestamp(now + 3) + ".wav")) << "x";

    const auto claim = claim_session_timestamp({{dir.path(), {"call_"}}});
    // Seconds 0 to 2 are locked and second 3 has a recording, so 4 is the first one free. The
    // claim may be later, because the clock runs on after now was read.
    EXPECT_GE(claim->ts(), format_session_timestamp(now + 4));
    const auto second = claim_session_timestamp({{dir.path(), {"call_"}}});
    EXPECT_NE(second->ts(), claim->ts());

    const auto lock_file = dir / (".session_" + claim->ts() + ".lock");
    EXPECT_TRUE(std::filesystem::exists(lock_file));
}

// A session may live on in another place alone (a recap after its media were deleted).
TEST(SessionTimestampClaim, AFileInAnyPlaceTakesItsTimestamp) {
    testing::TempDir recordings, recaps;
    const std::time_t now = std::time(nullptr);
    std::ofstream(recaps / ("recap_" + format_session_timestamp(now) + ".txt")) << "x";
    std::ofstream(recaps / ("recap_ext_" + format_session_timestamp(now + 1) + ".txt")) << "x";
    const auto claim = claim_session_timestamp({{recordings.path(), {"call_"}}, {recaps.path(), {"recap_", "recap_ext_"}}});
    EXPECT_GE(claim->ts(), format_session_timestamp(now + 2));
    // The lock file lies in the first place listed, here the recordings.
    EXPECT_TRUE(std::filesystem::exists(recordings / (".session_" + claim->ts() + ".lock")));
}

TEST(SessionTimestampClaim, ALockFileLeftByADeadCopyIsTakenOverAndRemovedAtTheEnd) {
    testing::TempDir dir;
    const std::time_t now = std::time(nullptr);
    // Each file is created and closed at once, so it exists but nobody holds its lock.
    for (int i = 0; i < 3; ++i) std::ofstream(dir / (".session_" + format_session_timestamp(now + i) + ".lock"));
    std::filesystem::path lock_file;
    {
        const auto claim = claim_session_timestamp({{dir.path(), {"call_"}}});
        // Had the mere presence of the files blocked the claim, it would have got now + 3 or
        // later.
        EXPECT_LE(claim->ts(), format_session_timestamp(now + 2));
        lock_file = dir / (".session_" + claim->ts() + ".lock");
        EXPECT_TRUE(std::filesystem::exists(lock_file));
    }
    EXPECT_FALSE(std::filesystem::exists(lock_file));
}

}  // namespace
}  // namespace quillora::common
