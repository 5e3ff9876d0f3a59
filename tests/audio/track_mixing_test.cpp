/*
 * Feeds synthetic loopback and microphone buffers to _mix and checks the single float track that
 * comes back. Buffers of one constant value make the expected samples plain arithmetic and test
 * lengths, padding, weights and warnings. Seeded noise gives the alignment a real shift to find,
 * and there the result must equal align_pad_weigh, the same work done in separate passes over
 * whole tracks. Every test goes through a fixture that first writes an empty settings file.
 */
#include "engine/audio/track_mixing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/audio/audio_constants.h"
#include "engine/audio/loopback_timeline.h"
#include "engine/audio/mic_alignment.h"
#include "engine/audio/pcm_convert.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "tests/support/log_watch.h"
#include "tests/audio/seeded_noise.h"

namespace quillora::audio {
namespace {

using testing::LogWatch;

// Loopback reads of `samples` in all, in 500-sample buffers with steady timestamps.
void add_loopback(CaptureBuffers& c, std::size_t samples, std::int16_t value) {
    std::size_t done = 0;
    while (done < samples) {
        const std::size_t n = std::min<std::size_t>(500, samples - done);
        c.loopback_buf.emplace_back(n, value);
        done += n;
        // The stamp marks the end of the buffer, as done already counts it, plus a fixed 10 ms.
        // Stamps therefore advance by exactly the length of the audio and show no gap to fill.
        c.loopback_ts.push_back(static_cast<double>(done) / SAMPLE_RATE + 0.01);
    }
}
void add_mic(CaptureBuffers& c, std::size_t samples, std::int16_t value) {
    for (std::size_t done = 0; done < samples; done += 1000)
        c.mic_buf.emplace_back(std::min<std::size_t>(1000, samples - done), value);
}

// The plain recipe on whole tracks: align, pad the shorter with zeros, weigh and add.
AudioTrack align_pad_weigh(AudioTrack lb, AudioTrack mb) {
    _align_streams(lb, mb);
    // The longer length is taken after alignment, so whatever alignment does to either track is
    // already counted.
    const std::size_t n = std::max(lb.size(), mb.size());
    lb.resize(n, 0.0f);
    mb.resize(n, 0.0f);
    AudioTrack mixed(n);
    // The weights add up to 1.1 and nothing limits the sum, so the result may go beyond 1.0.
    for (std::size_t i = 0; i < n; ++i) mixed[i] = lb[i] * 0.65f + mb[i] * 0.45f;
    return mixed;
}

class MixTest : public ::testing::Test {
protected:
    // An empty object leaves every setting unset, so what an earlier test stored cannot affect the
    // mix.
    void SetUp() override { common::write_file_atomic(foundation::SETTINGS_FILE.string(), "{}", 0600); }
};

TEST_F(MixTest, WhatTheRecorderHandsBack) {
    // These are 0.5 and -0.25, so a mixed sample is 0.5 * 0.65 - 0.25 * 0.45 = 0.2125.
    const float lb = 16384 / 32768.0f, mic = -8192 / 32768.0f;
    struct Case {
        const char* name;
        std::size_t lb_samples, mic_samples;
        std::size_t expected_size;
        float first;
        const char* warning;
    };
    // 15999 and 16000 samples sit on either side of the shortest loopback accepted. One sample too
    // few gives an empty track when there is no microphone, and otherwise the microphone alone at
    // full level, without its 0.45 weight. The microphone has no such minimum: 3000 samples pass.
    // A null warning means that the log must hold no warning at all.
    const Case cases[] = {
        {"nothing", 0, 0, 0, 0, nullptr},
        {"microphone only", 0, 3000, 3000, mic, nullptr},
        {"loopback only", 16000, 0, 16000, lb, nullptr},
        {"loopback only, too short", 15999, 0, 0, 0, "_mix: loopback-only but too short (15999 samples)"},
        {"loopback too short for a mix", 15999, 40000, 40000, mic, "_mix: loopback too short (15999 samples), using mic only"},
        {"both", 100000, 80000, 100000, lb * 0.65f + mic * 0.45f, "_mix: length mismatch lb=100000 mic=80000, padding mic"},
        {"mic longer", 80000, 100000, 100000, lb * 0.65f + mic * 0.45f, "_mix: length mismatch lb=80000 mic=100000, padding loopback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureBuffers captured;
        add_loopback(captured, c.lb_samples, 16384);
        add_mic(captured, c.mic_samples, -8192);
        LogWatch log;
        const AudioTrack out = _mix(captured);
        ASSERT_EQ(out.size(), c.expected_size);
        if (!out.empty()) {
            EXPECT_EQ(out[0], c.first);
        }
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("WARNING")) << log.text();
        }
    }
}

// A difference of 10000 samples is padded without a message, while the 20000 in the table above is
// reported.
TEST_F(MixTest, PadsTheShorterTrackWithSilence) {
    CaptureBuffers captured;
    add_loopback(captured, 100000, 16384);
    add_mic(captured, 90000, 8192);
    LogWatch log;
    const AudioTrack out = _mix(captured);
    ASSERT_EQ(out.size(), 100000u);
    EXPECT_FALSE(log.contains("length mismatch"));
    // Sample 89999 is the last with microphone audio. From 90000 on the loopback keeps its 0.65
    // weight and is not raised to full level: 0.5 * 0.65 = 0.325.
    EXPECT_EQ(out[89999], 0.5f * 0.65f + 0.25f * 0.45f);
    EXPECT_EQ(out[90000], 0.5f * 0.65f);
    EXPECT_EQ(out[99999], 0.5f * 0.65f);
}

TEST_F(MixTest, FullScaleInPhaseIsNotClipped) {
    CaptureBuffers captured;
    add_loopback(captured, 20000, 32767);
    add_mic(captured, 20000, 32767);
    const AudioTrack out = _mix(captured);
    // 32767 / 32768 * 1.1 is about 1.09997, just under 1.1, hence the tolerance.
    EXPECT_NEAR(out[100], 1.1f, 1e-4);
}

// The mix of buffers must equal the plain recipe: rebuild, convert, align, pad, weigh.
TEST_F(MixTest, MatchesAlignThenPadThenWeigh) {
    const AudioTrack signal = testing::seeded_noise(4 * SAMPLE_RATE, 9);
    for (long lag : {800L, -800L}) {
        // Against four seconds of loopback, three seconds of microphone make it the shorter track
        // and six make it the longer, so both sides get padded.
        for (std::size_t mic_length : {3 * SAMPLE_RATE, 6 * SAMPLE_RATE}) {
            SCOPED_TRACE(::testing::Message() << "lag " << lag << " mic " << mic_length);
            CaptureBuffers captured;
            const PcmBuffer lb_pcm = _float_to_pcm16(signal);
            for (std::size_t at = 0; at < lb_pcm.size(); at += 500) {
                // The end is not bounded here, so the signal length must stay a multiple of 500.
                captured.loopback_buf.emplace_back(lb_pcm.begin() + static_cast<long>(at), lb_pcm.begin() + static_cast<long>(at + 500));
                captured.loopback_ts.push_back(static_cast<double>(at + 500) / SAMPLE_RATE);
            }
            AudioTrack heard = testing::shifted(signal, lag);
            // Extending with 0.01 instead of zero keeps real microphone audio distinguishable from
            // padding.
            heard.resize(mic_length, 0.01f);
            const PcmBuffer mic_pcm = _float_to_pcm16(heard);
            for (std::size_t at = 0; at < mic_pcm.size(); at += 1000)
                captured.mic_buf.emplace_back(mic_pcm.begin() + static_cast<long>(at),
                                              mic_pcm.begin() + static_cast<long>(std::min(at + 1000, mic_pcm.size())));

            // The comparison is exact, so _mix must arrive at the same float for every sample, not
            // merely a close one.
            EXPECT_EQ(_mix(captured), align_pad_weigh(_pcm_to_float(lb_pcm), _pcm_to_float(mic_pcm)));
        }
    }
}

// A loopback gap is filled with silence inside the mix exactly as the rebuilt track has it, for
// either direction of the shift; a call of many minutes, mixed in stretches side by side, comes out
// as one plain pass would make it.
TEST_F(MixTest, MatchesTheRebuiltTimelineAcrossAGap) {
    struct Case {
        std::size_t seconds;
        long lag;
    };
    for (const Case c : {Case{6, 1200}, Case{6, -1200}, Case{660, 800}}) {
        SCOPED_TRACE(::testing::Message() << c.seconds << " s, lag " << c.lag);
        const AudioTrack signal = testing::seeded_noise(c.seconds * SAMPLE_RATE, 5);
        const PcmBuffer pcm = _float_to_pcm16(signal);
        CaptureBuffers captured;
        double missing = 0.0;
        // Only the first half of the signal becomes loopback, in whole buffers of 171 samples,
        // while the microphone gets all of it.
        for (std::size_t at = 0; at + 171 <= pcm.size() / 2; at += 171) {
            captured.loopback_buf.emplace_back(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + 171));
            // This is set once, at the first buffer starting two seconds in or later, and then
            // stays. All later stamps move by the same 0.3 s, which makes one gap and not one per
            // buffer.
            if (at >= 2 * SAMPLE_RATE && missing == 0.0) missing = 0.3;  // the device delivered nothing for 0.3 s
            captured.loopback_ts.push_back(static_cast<double>(at + 171) / SAMPLE_RATE + missing + 0.004);
        }
        const PcmBuffer mic_pcm = _float_to_pcm16(testing::shifted(signal, c.lag));
        for (std::size_t at = 0; at < mic_pcm.size(); at += 160)
            captured.mic_buf.emplace_back(mic_pcm.begin() + static_cast<long>(at), mic_pcm.begin() + static_cast<long>(at + 160));

        const AudioTrack mixed = _mix(captured);
        const AudioTrack expected =
            align_pad_weigh(_rebuild_loopback_timeline(captured.loopback_buf, captured.loopback_ts), _pcm_to_float(mic_pcm));
        // The sizes must match first, because std::mismatch below reads as many samples from
        // expected as mixed holds.
        ASSERT_EQ(mixed.size(), expected.size());
        const auto first_difference = std::mismatch(mixed.begin(), mixed.end(), expected.begin());
        EXPECT_EQ(first_difference.first, mixed.end()) << "first difference at sample " << first_difference.first - mixed.begin();
    }
}

}  // namespace
}  // namespace quillora::audio
