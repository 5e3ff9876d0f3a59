/*
 * Feeds artificial loopback buffers and read times to the timeline rebuild and checks where it
 * puts silence, and how much. The lag of a buffer is its read time minus the length of audio up to
 * its end; the rebuild takes the smallest lag in a window looking forward and fills in silence
 * where that settled value has risen enough. Reports in the log, the fallback for lists of unequal
 * length and the sliding minimum itself are checked as well.
 */
#include "engine/audio/loopback_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/log_watch.h"

namespace quillora::audio {
namespace {

using testing::LogWatch;

// n buffers of `len` samples of value 100, whose read ends lie `lag(i)` seconds after the audio
// collected up to them.
template <class LagFn>
std::pair<std::vector<PcmBuffer>, std::vector<double>> reads(int n, int len, LagFn lag) {
    std::vector<PcmBuffer> chunks(n, PcmBuffer(len, 100));
    std::vector<double> ts(n);
    for (int i = 0; i < n; ++i) ts[i] = static_cast<double>((i + 1) * len) / SAMPLE_RATE + lag(i);
    return {chunks, ts};
}

// Indices of the runs of zeros in the rebuilt track, as (first sample, length).
std::vector<std::pair<std::size_t, std::size_t>> silences(const AudioTrack& t) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < t.size();) {
        // Comparing with exact zero works because the audio made by reads() has the value 100
        // throughout and never becomes 0.
        if (t[i] != 0.0f) { ++i; continue; }
        std::size_t j = i;
        while (j < t.size() && t[j] == 0.0f) ++j;
        out.emplace_back(i, j - i);
        i = j;
    }
    return out;
}

struct GapCase {
    const char* name;
    // A plain function pointer, so a case can use only lambdas that capture nothing.
    double (*lag)(int);
    std::vector<std::pair<std::size_t, std::size_t>> expected;  // (sample where silence starts, length)
};

TEST(RebuildLoopbackTimeline, FillsOnlyLastingRisesOfTheLag) {
    // The window of 94 buffers holds 94 * 171 = 16074 samples, about one second. The stall of 50
    // buffers is shorter, so every window that starts in it also sees the lag of 0 behind it.
    const int n = 400, len = 171;  // K = 94 buffers
    const GapCase cases[] = {
        {"steady read latency", [](int) { return 0.02; }, {}},
        {"nothing delivered for 3 s", [](int) { return 3.0; }, {{0, 48000}}},
        {"stall that catches up", [](int i) { return (i >= 200 && i < 250) ? 0.5 : 0.0; }, {}},
        {"lasting step", [](int i) { return i >= 200 ? 0.3 : 0.0; }, {{200 * 171, 4800}}},
        {"step above a small lag", [](int i) { return i >= 200 ? 0.32 : 0.02; }, {{200 * 171, 5120}}},
        {"small rises add up", [](int i) { return i >= 300 ? 0.08 : (i >= 100 ? 0.04 : 0.0); }, {{300 * 171, 1280}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [chunks, ts] = reads(n, len, c.lag);
        const AudioTrack out = _rebuild_loopback_timeline(chunks, ts);
        std::size_t zeros = 0;
        for (const auto& [at, count] : c.expected) zeros += count;
        // The input length plus the silence, so no audio may be dropped or overwritten.
        EXPECT_EQ(out.size(), static_cast<std::size_t>(n * len) + zeros);
        EXPECT_EQ(silences(out), c.expected);
        EXPECT_EQ(out[out.size() - 1], 100 / 32768.0f);
    }
}

TEST(RebuildLoopbackTimeline, ReportsTheFilledGaps) {
    LogWatch log;
    auto [chunks, ts] = reads(10, 512, [](int) { return 0.01; });
    _rebuild_loopback_timeline(chunks, ts);
    // Checked before the second rebuild, which logs a filled gap to the same watch.
    EXPECT_EQ(log.text().find("filled"), std::string::npos);

    // 400 buffers of 171 samples last 4.275 s; with 0.3 s of silence that is 4.575 s, which is
    // also the last read time.
    auto [c2, t2] = reads(400, 171, [](int i) { return i >= 200 ? 0.3 : 0.0; });
    _rebuild_loopback_timeline(c2, t2);
    EXPECT_TRUE(log.contains("_rebuild_loopback_timeline: filled 1 gap(s) with 0.30 s of silence "
                             "(loopback 4.3 s \u2192 4.6 s, wall-clock 4.6 s)"))
        << log.text();
}

// The last buffer's lag of 0.2 s lies in every window, so the larger lags before it have no
// effect: 0.2 * 16000 = 3200 zeros.
TEST(RebuildLoopbackTimeline, FewerBuffersThanTheWindowUseTheSuffixMinimum) {
    // 20 buffers, K = 94: settled[i] is the minimum of all lags from i on.
    auto [chunks, ts] = reads(20, 171, [](int i) { return i < 5 ? 0.4 : (i == 19 ? 0.2 : 0.9); });
    const AudioTrack out = _rebuild_loopback_timeline(chunks, ts);
    // settled: 0.2 for buffers 0..19 -> silence only before buffer 0.
    EXPECT_EQ(silences(out), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3200}}));
}

// A lag of 2 s would normally add 32000 zeros; a length of 500 shows that the timestamps were left
// out, whether there is one too many or one too few.
TEST(RebuildLoopbackTimeline, UnequalListsAreConcatenated) {
    LogWatch log;
    auto [chunks, ts] = reads(5, 100, [](int) { return 2.0; });
    ts.push_back(9.0);
    EXPECT_EQ(_rebuild_loopback_timeline(chunks, ts).size(), 500u);
    ts.resize(4);
    EXPECT_EQ(_rebuild_loopback_timeline(chunks, ts).size(), 500u);
    EXPECT_TRUE(log.contains("_rebuild_loopback_timeline: 5 chunks vs 6 timestamps, plain concat"));
    EXPECT_TRUE(log.contains("_rebuild_loopback_timeline: 5 chunks vs 4 timestamps, plain concat"));
    EXPECT_TRUE(_rebuild_loopback_timeline({}, {}).empty());
}

// Windows run forward from i and are cut off at the end of the list. The sizes include 1, which
// returns the input, and 1000, which exceeds the 300 values. The values repeat every 101 entries,
// so equal minima occur too.
TEST(SlidingMinimum, MatchesTheDirectMinimum) {
    std::vector<double> v;
    for (int i = 0; i < 300; ++i) v.push_back((i * 7919 % 101) * 0.01);
    for (std::size_t w : {1u, 2u, 7u, 94u, 299u, 300u, 1000u}) {
        const auto got = sliding_minimum(v, w);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const auto end = v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), i + w));
            ASSERT_EQ(got[i], *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(i), end)) << w << " " << i;
        }
    }
}

}  // namespace
}  // namespace quillora::audio
