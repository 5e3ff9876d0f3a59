// A file system that offers no flock (NFS without a lock daemon answers ENOLCK), made real for one
// child process by a seccomp filter: the program's own locks are then gone without, and recording and
// saving go on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "engine/common/advisory_lock.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/partial_file.h"
#include "engine/common/session_timestamp_claim.h"
#include "tests/support/refused_system_calls.h"
#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

// From now on every flock of this process, on any thread, fails with ENOLCK.
bool refuse_flock() { return testing::refuse_system_calls({{__NR_flock, ENOLCK}}); }

int notices = 0;
void count_notice(const std::string&) { ++notices; }

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

TEST(LocksNotOffered, ATimestampIsClaimedAndAFileWrittenWithoutThem) {
    testing::TempDir dir;
    EXPECT_EXIT(
        {
            if (!refuse_flock()) fail("no seccomp filter");
            const int probe = ::open(dir.path().c_str(), O_RDONLY);
            if (::flock(probe, LOCK_EX) == 0 || errno != ENOLCK) fail("flock still works");
            set_locks_not_offered_notice(&count_notice);
            try {
                const auto first = claim_session_timestamp({{dir.path(), {"call_"}}});
                const auto second = claim_session_timestamp({{dir.path(), {"call_"}}});
                if (first->ts() == second->ts()) fail("two claims share a timestamp");
                PartialFile wav(dir / "call.wav");
                std::ofstream(wav.path()) << "RIFF";
                wav.commit();
                if (is_abandoned(dir / "call.wav")) fail("a file is swept as abandoned without locks");
            } catch (const std::exception& e) {
                fail(e.what());
            }
            if (notices == 0) fail("not told");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "call.wav"));
}

}  // namespace
}  // namespace quillora::common
