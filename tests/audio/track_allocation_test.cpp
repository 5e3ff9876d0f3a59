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

// What the caller writes into the head while the rest is readied stays; everything beyond it is zero,
// whether the track ends beyond the head or inside it, and a claim given up unfinished ends cleanly.
TEST(TrackClaim, KeepsTheHeadWrittenMeanwhileAndZeroesTheRest) {
    struct Case {
        std::size_t capacity, ready, samples;
    };
    for (const Case c : {Case{5000, 1000, 4000}, Case{60'000'000, 3'000'000, 59'000'000},
                         Case{60'000'000, 3'000'000, 2'000'000}, Case{3'000'000, 3'000'000, 3'000'000}}) {
        SCOPED_TRACE(::testing::Message() << c.capacity << " claimed, " << c.ready << " at once, " << c.samples << " kept");
        TrackClaim claim(c.capacity, c.ready);
        const std::span<float> head = claim.head();
        ASSERT_EQ(head.size(), c.ready);
        for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<float>(i % 1000) + 1.0f;
        const AudioTrack track = claim.finish(c.samples);
        ASSERT_EQ(track.size(), c.samples);
        EXPECT_GE(track.capacity(), c.capacity);
        const std::size_t kept = std::min(c.ready, c.samples);
        for (std::size_t i = 0; i < kept; ++i)
            ASSERT_EQ(track[i], static_cast<float>(i % 1000) + 1.0f) << "at " << i;
        EXPECT_TRUE(std::all_of(track.begin() + static_cast<std::ptrdiff_t>(kept), track.end(), [](float x) { return x == 0.0f; }));
    }
    { TrackClaim unfinished(60'000'000, 1000); }
}

}  // namespace
}  // namespace quillora::audio
