/*
 * Checks that parallel_for runs its body once per index and that, of several failures, the caller
 * gets the one with the lowest index.
 */
#include "engine/foundation/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillora::foundation {
namespace {

TEST(ParallelFor, RunsEveryIndexOnce) {
    for (const std::size_t count : {0u, 1u, 2u, 1000u}) {
        std::vector<std::atomic<int>> runs(count);
        parallel_for(count, 3, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " " << i;
    }
}

// The caller sees the failure a plain loop would have met first, with its own type.
TEST(ParallelFor, RethrowsTheFailureOfTheLowestIndex) {
    // Thread timing differs from run to run, so the race is repeated 50 times.
    for (int round = 0; round < 50; ++round) {
        try {
            parallel_for(400, 3, [](std::size_t i) {
                if (i == 7) throw std::invalid_argument("seven");
                // This holds for 9, 59 and so on up to 359, all above 7. A runtime_error that won
                // would escape the handler below and fail the case.
                if (i % 50 == 9) throw std::runtime_error("later");
            });
            FAIL() << "no failure";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "seven");
        }
    }
}

}  // namespace
}  // namespace quillora::foundation
