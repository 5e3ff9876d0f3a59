#include "engine/audio/track_allocation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillora::audio {
namespace {

// Large tracks are made ready by several threads at once; small ones by the caller alone. Either way
// the track holds exactly the zeros asked for, with the room asked for.
TEST(ZeroedTrack, ComesBackZeroedAndSizedSmallOrLarge) {
    struct Case {
        std::size_t samples, capacity;
    };
    for (const Case c : {Case{0, 0}, Case{1000, 0}, Case{1000, 5000}, Case{40'000'000, 0}, Case{20'000'000, 45'000'000}}) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples, room for " << c.capacity);
        const AudioTrack track = zeroed_track(c.samples, c.capacity);
        ASSERT_EQ(track.size(), c.samples);
        EXPECT_GE(track.capacity(), std::max(c.samples, c.capacity));
        EXPECT_TRUE(std::all_of(track.begin(), track.end(), [](float x) { return x == 0.0f; }));
    }
}

// A claim given up before it is finished (the stop failed meanwhile) waits for its threads before
// its memory goes; under the sanitizers a thread still writing would be caught here.
TEST(TrackClaim, GivenUpUnfinishedEndsCleanly) {
    for (int round = 0; round < 3; ++round) TrackClaim unfinished(60'000'000);
}

}  // namespace
}  // namespace quillora::audio
