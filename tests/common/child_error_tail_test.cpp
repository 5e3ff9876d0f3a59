/*
 * Runs short shell scripts through ChildErrorTail and checks the reported result, the tail of the
 * error output and the removal of the private file. TMPDIR points at a fresh folder, so counting
 * its entries shows whether that file is there. The inner blocks end each object's life before the
 * last count.
 */
#include "engine/common/child_error_tail.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

using namespace std::chrono_literals;

// The private files left in dir (none should outlive their object).
std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(ChildErrorTail, AnswersTheExitCodeAndTheLossyTailOfTheErrorOutputThenRemovesItsFile) {
    testing::TempDir dir;
    testing::ScopedEnv tmp("TMPDIR", dir.path().c_str());
    {
        ChildErrorTail child("quillora-tail-");
        EXPECT_EQ(files_in(dir.path()), 1u);
        // Standard output must not reach the error text; niceness must reach the child.
        const auto r = child.run({"/bin/sh", "-c", "echo out; nice >&2; printf 'ab\\377\\303\\251z' >&2; exit 3"},
                                 10s, 10);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 3);
        // The limit counts characters after decoding, not bytes: the stray byte 0xFF becomes
        // U+FFFD and the two bytes of é count as one, so four characters reach back to "b".
        EXPECT_EQ(child.error_tail(4), "b\xEF\xBF\xBD\xC3\xA9z");
        EXPECT_EQ(child.error_tail(100), "10\nab\xEF\xBF\xBD\xC3\xA9z");
    }
    EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST(ChildErrorTail, ReportsATimeOutAndAProgramThatCannotStart) {
    testing::TempDir dir;
    testing::ScopedEnv tmp("TMPDIR", dir.path().c_str());
    {
        ChildErrorTail child("quillora-tail-");
        // The script writes before it sleeps, so its text must still be readable after the
        // two-second limit has cut it off.
        const auto r = child.run({"/bin/sh", "-c", "echo late >&2; sleep 30"}, 2s, 10);
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(child.error_tail(600), "late\n");
    }
    {
        ChildErrorTail child("quillora-tail-");
        const auto r = child.run({(dir / "no-such-program").string()}, 10s, 10);
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.error.empty());
    }
    EXPECT_EQ(files_in(dir.path()), 0u);
}

}  // namespace
}  // namespace quillora::common
