#include "engine/audio/pcm_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/audio/seeded_noise.h"

namespace quillora::audio {
namespace {

// The loop over many samples must give, at every position of every length (vector body and
// remainder alike), what the one-sample rule gives.
TEST(FloatToPcm16, TheLoopFollowsTheOneSampleRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples = {1.5f, 1.0f, 0.99999f, 0.5f, -0.00001f, -1.0f, -1.5f, nan, inf, -inf, -0.0f, 3e-5f};
    const AudioTrack noise = testing::seeded_noise(1000, 4, 0.7f);  // loud: some samples beyond +-1
    samples.insert(samples.end(), noise.begin(), noise.end());

    const std::vector<std::int16_t> expected_edges = {32767, 32767, 32766, 16383, 0, -32767, -32767, 0, 32767, -32767, 0, 0};
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{12}, std::size_t{33}, samples.size()}) {
        SCOPED_TRACE(length);
        const std::vector<std::int16_t> got = _float_to_pcm16(std::span(samples).first(length));
        ASSERT_EQ(got.size(), length);
        for (std::size_t i = 0; i < length; ++i) {
            ASSERT_EQ(got[i], float_to_pcm16_sample(samples[i])) << "sample " << i;
            if (i < expected_edges.size()) {
                ASSERT_EQ(got[i], expected_edges[i]) << "sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace quillora::audio
