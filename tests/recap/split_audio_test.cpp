// Cutting a track into transcription chunks.
#include <gtest/gtest.h>

#include "engine/recap/recap_pipeline.h"

namespace quillora::recap {
namespace {

struct SplitCase {
    size_t samples;
    std::vector<size_t> chunk_sizes;
};

TEST(SplitAudio, ChunksGiveTheTrackBackWithAShortTailJoined) {
    const std::vector<SplitCase> cases = {
        {0, {0}},
        {8000, {8000}},
        {8640000, {8640000}},
        {8648000, {8648000}},             // 540.5 s: the half second joins the chunk
        {8656000, {8640000, 16000}},      // 541 s: a one-second tail stands alone
        {17295999, {8640000, 8655999}},   // the longest chunk there can be
        {17296000, {8640000, 8640000, 16000}},
    };
    for (const SplitCase& c : cases) {
        audio::AudioTrack track(c.samples);
        auto chunks = split_audio(track);
        std::vector<size_t> sizes;
        const float* expected_start = track.data();
        for (const AudioView& chunk : chunks) {
            sizes.push_back(chunk.size());
            EXPECT_EQ(chunk.data(), expected_start) << "chunks must follow each other without gap or copy";
            expected_start += chunk.size();
        }
        EXPECT_EQ(sizes, c.chunk_sizes) << c.samples;
    }
}

}  // namespace
}  // namespace quillora::recap
